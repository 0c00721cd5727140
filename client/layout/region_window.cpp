/*
 * Computes the scan window around a region's corners, rounded outward to whole units and kept
 * within the bed.
 */
#include "region_window.h"

#include <algorithm>
#include <cmath>

namespace s120layout {

s120client::ScanWindow RegionWindow(const FoundRegion& region, s120client::BedSize bed,
                                    double margin) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const BedPoint& p : region.corners) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    const auto units = [](double inch) { return inch * 300; };
    // Floor here and ceil below never cut into the margin: edges at 1.001 and 2.001 inches give
    // 300 and 601, a width of 301. The clamp limits leave at least one unit each way, even for a
    // region beyond the bed.
    const double left = std::clamp(std::floor(units(x0 - margin)), 0.0, bed.width - 1.0);
    const double top = std::clamp(std::floor(units(y0 - margin)), 0.0, bed.length - 1.0);
    const double right = std::clamp(std::ceil(units(x1 + margin)), left + 1, double(bed.width));
    const double bottom = std::clamp(std::ceil(units(y1 + margin)), top + 1, double(bed.length));
    s120client::ScanWindow window;
    window.left = s120client::Length(left);
    window.top = s120client::Length(top);
    window.width = s120client::Length(right - left);
    window.length = s120client::Length(bottom - top);
    return window;
}

}  // namespace s120layout
