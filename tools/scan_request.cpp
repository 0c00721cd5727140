/*
 * Turns the chosen window, resolution and mode into the numbers the driver is asked for and the
 * page format its lines are read with. The window is rounded and clipped first, then scaled to
 * pixels and lines, and the same counts go into both the request and the page. Values past the bed
 * are clipped with a warning; an area too small for the resolution ends in a UsageError.
 */
#include "scan_request.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace s120tool {

namespace {

constexpr uint8_t kModeOneBit = 0;
constexpr uint8_t kModeGrey = 2;
constexpr uint8_t kModeColour = 3;
constexpr uint8_t kGreenChannel = 2;

std::string Millimetres(double units) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fmm", units * 25.4 / 300.0);
    return text;
}

// A window edge or extent in whole 1/300 inch, brought into [0, limit].
uint16_t Fit(const char* option, double value, uint16_t limit, std::vector<std::string>& warnings) {
    // Rounding comes before the range check, so 2552.4 against a limit of 2552 passes as 2552
    // without a warning. A negative value becomes 0, also without one.
    long rounded = std::lround(value);
    if (rounded > limit) {
        warnings.push_back(std::string(option) + " " + Millimetres(value) +
                           " reaches past the bed; using " + Millimetres(limit));
        rounded = limit;
    }
    return static_cast<uint16_t>(std::max(0L, rounded));
}

}  // namespace

ScanPlan PlanScan(const ToolOptions& options, BedSize bed) {
    ScanPlan plan;
    const Window& window = options.window;
    // The edges must be fitted before the extents, whose limit is the bed left beyond them: with
    // left at 1000 on a bed 2552 wide, -x may reach 1552, which is also its value when not given.
    const uint16_t left = Fit("-l", window.left.value_or(0), bed.width, plan.warnings);
    const uint16_t top = Fit("-t", window.top.value_or(0), bed.length, plan.warnings);
    const uint16_t width = Fit("-x", window.width.value_or(bed.width - left),
                               static_cast<uint16_t>(bed.width - left), plan.warnings);
    const uint16_t length = Fit("-y", window.length.value_or(bed.length - top),
                                static_cast<uint16_t>(bed.length - top), plan.warnings);

    const uint32_t resolution = static_cast<uint32_t>(options.resolution);
    // Multiplying before dividing matters in whole numbers: 2552 units at 150 dpi give 1276
    // pixels, which line art cuts to 1272, while 150 / 300 on its own would be 0.
    uint32_t pixels = width * resolution / 300;
    const uint32_t lines = length * resolution / 300;
    if (options.mode == ScanMode::Lineart)
        pixels -= pixels % 8;  // the driver delivers whole bytes of eight pixels
    // An edge at the far side of the bed leaves an extent of 0 and ends here, as do 3 units at 75
    // dpi or fewer than 8 pixels of line art.
    if (pixels == 0 || lines == 0) {
        throw UsageError("the scan area " + Millimetres(width) + " x " + Millimetres(length) +
                         " holds no whole " +
                         (options.mode == ScanMode::Lineart ? "byte of " : "") + "pixels at " +
                         std::to_string(resolution) + "dpi");
    }

    ScanRequest& request = plan.request;
    request.wLeft = left;
    request.wTop = top;
    request.wWidth = width;
    request.wLength = length;
    request.wPixels = static_cast<uint16_t>(pixels);
    request.wLines = static_cast<uint16_t>(lines);
    request.wXRes = static_cast<uint16_t>(resolution);
    request.wYRes = static_cast<uint16_t>(resolution);
    request.byChannel = kGreenChannel;
    switch (options.mode) {
        case ScanMode::Color:
            request.byMode = kModeColour;
            request.byBits = static_cast<uint8_t>(options.depth);
            break;
        case ScanMode::Gray:
            request.byMode = kModeGrey;
            request.byBits = static_cast<uint8_t>(options.depth);
            break;
        case ScanMode::Lineart:
            request.byMode = kModeOneBit;
            request.byBits = 8;
            break;
    }

    s120client::PageFormat& page = plan.page;
    page.width = pixels;
    page.height = lines;
    page.channels = options.mode == ScanMode::Color ? 3 : 1;
    page.bitsPerSample = static_cast<uint8_t>(options.depth);
    page.xDpi = static_cast<uint16_t>(resolution);
    page.yDpi = static_cast<uint16_t>(resolution);
    return plan;
}

}  // namespace s120tool
