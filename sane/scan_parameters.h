// The SANE description of a planned page: one frame (RGB or grey), the exact line count, and
// the layout of the lines as the backend delivers them (no padding; 16-bit samples in the host's
// byte order; line art one bit per pixel, most significant bit first, 1 for black).
#pragma once

#include "sane_interface.h"
#include "scan_plan.h"

namespace s120sane {

SANE_Parameters ParametersOf(const s120client::PageFormat& page);

// The parameters of a window that holds no pixel: the format and depth of the mode, no lines.
SANE_Parameters EmptyParameters(const s120client::ScanSettings& settings);

}  // namespace s120sane
