// CallerTool: the in-house service tools, recognised by the host executable's file name, for
// which power-on and the button poller behave differently.
#pragma once

#include <cstdint>
#include <string>

namespace s120 {

inline constexpr uint8_t kToolNone = 0;
inline constexpr uint8_t kToolMarlpit = 0x10;
inline constexpr uint8_t kToolZelt = 0x20;
inline constexpr uint8_t kToolVexil = 0x40;

// CallerTool from the full path of the host executable.
uint8_t CallerToolForPath(const std::string& executablePath);

}  // namespace s120
