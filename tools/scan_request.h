// From the options to the driver's scan request and the page it delivers. Pure arithmetic, no
// device: the window in 1/300 inch, the pixels and lines at the resolution, the mode codes.
#pragma once

#include <s120/s120.h>

#include <string>
#include <vector>

#include "options.h"
#include "page_format.h"

namespace s120tool {

struct BedSize {
    uint16_t width = 2552;   // 1/300 inch
    uint16_t length = 3510;  // 1/300 inch
};

struct ScanPlan {
    ScanRequest request{};
    s120client::PageFormat page;
    std::vector<std::string> warnings;  // values that were brought into range
};

// Throws UsageError when the window holds no whole pixel or line.
ScanPlan PlanScan(const ToolOptions& options, BedSize bed);

}  // namespace s120tool
