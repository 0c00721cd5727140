// From the scan settings to the driver's scan request and the page it delivers. Pure
// arithmetic, no device: the window in 1/300 inch, the pixels and lines at the resolution, the
// mode codes.
#pragma once

#include <s120/s120.h>

#include <cstdint>
#include <vector>

#include "page_format.h"
#include "scan_settings.h"
#include "settings_error.h"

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

// The window's left or top edge lies at or past the bed's far edge, so nothing of it is on the
// glass. A face words it with its own names for the edges.
class WindowPastBed : public SettingsError {
  public:
    WindowPastBed(const std::string& message, WindowWarning::Part part, double asked,
                  uint16_t bedEnd)
        : SettingsError(message), part(part), asked(asked), bedEnd(bedEnd) {}

    WindowWarning::Part part;  // Left or Top
    double asked;              // the edge, 1/300 inch
    uint16_t bedEnd;           // the bed's width (Left) or length (Top), 1/300 inch
};

// Throws WindowPastBed when the window lies past the bed, SettingsError when it holds no whole
// pixel or line.
ScanPlan PlanScan(const ScanSettings& settings, BedSize bed);

}  // namespace s120client
