// The purpose of a scan configuration: which caller sets the scanner up, and for what.
#pragma once

#include <cstdint>

namespace s120 {

enum class PassKind : uint8_t {
    ShadingPass = 0,   // the dark and white shading references before a scan
    ScanPass = 1,      // the caller's scan, and the raw service scan
    FrontEndPass = 2,  // the front-end offset and lamp calibrations at power-on
};

}  // namespace s120
