/*
 * Turns scan settings and a bed size into the request, page format and tone curves that
 * ScannerSession scans with. PlanScan converts the window to 1/300 inch, rejects a left or top
 * edge that misses the bed, and cuts whatever else reaches too far, recording a warning for each
 * cut. Pixels and lines come from the fitted window, and request and page carry the same counts,
 * because ScanPage reads by the page what the driver was asked for by the request.
 */
#include "scan_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "settings_error.h"

namespace s120client {

namespace {

constexpr uint8_t kModeOneBit = 0;
constexpr uint8_t kModeGrey = 2;
constexpr uint8_t kModeColour = 3;
constexpr uint8_t kGreenChannel = 2;

// Takes 1/300 inch: 2552 gives "216.07mm".
std::string Millimetres(double units) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fmm", units * 25.4 / 300.0);
    return text;
}

// A window edge or extent in whole 1/300 inch, brought into [0, limit].
uint16_t Fit(WindowWarning::Part part, double value, uint16_t limit,
             std::vector<WindowWarning>& warnings) {
    // Rounding comes before the comparison, so 2552.4 against a limit of 2552 fits without a
    // warning. The warning keeps the unrounded value.
    long rounded = std::lround(value);
    if (rounded > limit) {
        warnings.push_back({part, value, limit});
        rounded = limit;
    }
    // A negative value becomes 0, with no warning.
    return static_cast<uint16_t>(std::max(0L, rounded));
}

}  // namespace

ScanPlan PlanScan(const ScanSettings& settings, BedSize bed) {
    using Part = WindowWarning::Part;
    ScanPlan plan;
    const ScanWindow& window = settings.window;
    // Unset values stand for the bed's edges.
    auto units = [&](const std::optional<Length>& length, double unset) {
        return length ? length->Units300(settings.resolution) : unset;
    };
    // An edge at or past the bed's far edge leaves nothing to scan: that is no window cut to the
    // bed but one that misses it.
    const auto pastBed = [&](Part part, double edge, uint16_t end) {
        if (std::lround(edge) < end)
            return;
        const bool leftEdge = part == Part::Left;
        throw WindowPastBed(std::string("the scan area lies past the bed: its ") +
                                (leftEdge ? "left" : "top") + " edge at " + Millimetres(edge) +
                                " is beyond the bed's " + (leftEdge ? "width" : "length") + " of " +
                                Millimetres(end),
                            part, edge, end);
    };
    // Both checks must precede Fit, which would turn a left edge of 3000 into 2552 and leave a
    // width of 0.
    pastBed(Part::Left, units(window.left, 0), bed.width);
    pastBed(Part::Top, units(window.top, 0), bed.length);
    const uint16_t left = Fit(Part::Left, units(window.left, 0), bed.width, plan.warnings);
    const uint16_t top = Fit(Part::Top, units(window.top, 0), bed.length, plan.warnings);
    // The limit is the bed that remains beyond the fitted left edge: with left 2000 on a 2552 bed,
    // a width of 1000 is cut to 552, and an unset one is 552 without a warning.
    const uint16_t width = Fit(Part::Width, units(window.width, bed.width - left),
                               static_cast<uint16_t>(bed.width - left), plan.warnings);
    const uint16_t length = Fit(Part::Length, units(window.length, bed.length - top),
                                static_cast<uint16_t>(bed.length - top), plan.warnings);

    const uint32_t resolution = static_cast<uint32_t>(settings.resolution);
    // The division rounds down: 2552 at 75 dpi gives 638 pixels, which line art trims to 632.
    uint32_t pixels = width * resolution / 300;
    const uint32_t lines = length * resolution / 300;
    if (settings.mode == ScanMode::Lineart)
        pixels -= pixels % 8;  // the driver delivers whole bytes of eight pixels
    if (pixels == 0 || lines == 0) {
        throw SettingsError("the scan area " + Millimetres(width) + " x " + Millimetres(length) +
                            " holds no whole " +
                            (settings.mode == ScanMode::Lineart ? "byte of " : "") + "pixels at " +
                            std::to_string(resolution) + "dpi");
    }

    ScanRequest& request = plan.request;
    request.wLeft = left;
    request.wTop = top;
    request.wWidth = width;
    request.wLength = length;
    // The default bed at 1200 dpi gives 10208 pixels and 14040 lines, within 16 bits.
    request.wPixels = static_cast<uint16_t>(pixels);
    request.wLines = static_cast<uint16_t>(lines);
    request.wXRes = static_cast<uint16_t>(resolution);
    request.wYRes = static_cast<uint16_t>(resolution);
    request.byChannel = kGreenChannel;
    switch (settings.mode) {
        case ScanMode::Color:
            request.byMode = kModeColour;
            request.byBits = static_cast<uint8_t>(settings.depth);
            break;
        case ScanMode::Gray:
            request.byMode = kModeGrey;
            request.byBits = static_cast<uint8_t>(settings.depth);
            break;
        case ScanMode::Lineart:
            request.byMode = kModeOneBit;
            // The request says 8 here, while the page below takes its bits from settings.depth,
            // which is 1 for line art.
            request.byBits = 8;
            break;
    }

    PageFormat& page = plan.page;
    page.width = pixels;
    page.height = lines;
    page.channels = settings.mode == ScanMode::Color ? 3 : 1;
    page.bitsPerSample = static_cast<uint8_t>(settings.depth);
    page.xDpi = static_cast<uint16_t>(resolution);
    page.yDpi = static_cast<uint16_t>(resolution);
    plan.tone = BuildToneCurves(settings.tone, settings.mode);
    return plan;
}

}  // namespace s120client
