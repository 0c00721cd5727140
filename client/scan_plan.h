// From the scan settings to the driver's scan request and the page it delivers. Pure
// arithmetic, no device: the window in 1/300 inch, the pixels and lines at the resolution, the
// mode codes.
#pragma once

#include <s120/s120.h>

#include <cstdint>
#include <vector>

#include "page_format.h"
#include "scan_settings.h"

namespace s120client {

struct BedSize {
    uint16_t width = 2552;   // 1/300 inch
    uint16_t length = 3510;  // 1/300 inch
};

// A value of the window that reached past the bed and was brought back to its edge.
struct WindowWarning {
    enum class Part { Left, Top, Width, Length };
    Part part = Part::Left;
    double asked = 0;   // 1/300 inch
    uint16_t used = 0;  // 1/300 inch
};

struct ScanPlan {
    ScanRequest request{};
    PageFormat page;
    ToneCurves tone;  // the tables the driver applies (SetGammaTable)
    std::vector<WindowWarning> warnings;
};

// Throws SettingsError when the window holds no whole pixel or line.
ScanPlan PlanScan(const ScanSettings& settings, BedSize bed);

}  // namespace s120client
