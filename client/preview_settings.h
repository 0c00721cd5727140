// A preview: the fast scan a face shows for choosing the window — the whole bed at the lowest
// resolution, 8 bits, in the mode and tone asked for (a line-art preview stays line art, so it
// shows what the threshold does).
#pragma once

#include "scan_settings.h"

namespace s120client {

inline constexpr int kPreviewResolution = kMinResolution;

ScanSettings PreviewSettings(const ScanSettings& settings);

}  // namespace s120client
