// The scan modes: colour, grey, and line art (one bit per pixel).
#pragma once

#include <string_view>

namespace s120client {

enum class ScanMode { Color, Gray, Lineart };

// "Color", "Gray", "Lineart" (also SANE's names of the modes).
std::string_view ModeName(ScanMode mode);

}  // namespace s120client
