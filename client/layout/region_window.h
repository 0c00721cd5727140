// The scan window that holds a found object: its upright bounding box with a margin, in whole
// 1/300 inch (the driver's unit, so that the window scanned is the window asked for), cut to
// the bed.
#pragma once

#include "found_region.h"
#include "scan_plan.h"
#include "scan_window.h"

namespace s120layout {

inline constexpr double kRegionMargin = 2.0 / 25.4;  // inch on each side

s120client::ScanWindow RegionWindow(const FoundRegion& region, s120client::BedSize bed,
                                    double margin = kRegionMargin);

}  // namespace s120layout
