#include "setup/scan_feed.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "device/motor_arithmetic.h"

namespace s120 {

namespace {

constexpr double kEighthsPerInch = 4800.0;
constexpr double kEighthsPer300 = 16.0;  // the window's unit, 1/300 inch
constexpr double kRowSpacing = 4.0;      // the sensor's rows lie 1/1200 inch apart

}  // namespace

double ScanStartTargetEighths(const ScanSettings& s, uint32_t dwTop, uint32_t originLines,
                              uint16_t outYRes) {
    double target = originLines * 8.0 + dwTop * kEighthsPer300;
    if (s.hwColourMode == kColourModeColour) {
        if (s.hwXRes >= 1200 && s.hwYRes != 0)
            target -= kEighthsPerInch / s.hwYRes;
    } else if (s.greyChannel == 2) {
        target += kRowSpacing;
    } else if (s.greyChannel == 3) {
        target -= kRowSpacing;
    }
    if (s.hwYRes != 0 && outYRes != 0 && outYRes < s.hwYRes)
        target += 0.5 * (kEighthsPerInch / outYRes - kEighthsPerInch / s.hwYRes);
    return target;
}

ScanFeedPlan PlanScanFeed(const ScanFeedInputs& in) {
    ScanFeedPlan best;
    const uint32_t code = in.f6 & 0x07;
    const uint64_t prescaler = code == 0 ? 1 : uint64_t{1} << (code + 1);
    const double step = static_cast<double>(in.stepClocks);
    const double period = static_cast<double>(in.linePeriod);
    const double rampEnd = static_cast<double>(in.startEighths) +
                           static_cast<double>(in.rampSteps) * in.eighthsPerStep;
    if (in.linePeriod == 0 || in.stepClocks == 0 || in.eighthsPerStep == 0) {
        best.firstLineEighths = rampEnd;
        return best;
    }
    // Clocks after the end of the ramp at which the first line's period should begin.
    const double wanted = (in.targetEighths - rampEnd) / in.eighthsPerStep * step;

    // The wait before the first step may change by up to one line period either way (in the
    // table's prescaled clocks), within the 16 bits of a table entry.
    const int64_t reach = static_cast<int64_t>(in.linePeriod / prescaler) + 1;
    const int64_t lowest = std::max<int64_t>(-reach, 1 - int64_t{in.standingEntry});
    const int64_t highest = std::min<int64_t>(reach, 0xFFFF - int64_t{in.standingEntry});
    const bool movable = in.rampSteps >= 4;  // entry 0 is the wait only in a full ramp

    double bestError = std::numeric_limits<double>::infinity();
    int64_t bestDelta = 0;
    double bestPhase = 0;
    for (int64_t delta = movable ? lowest : 0; delta <= (movable ? highest : 0); ++delta) {
        const uint32_t sum = static_cast<uint32_t>(int64_t{in.rampSum} + delta);
        const std::optional<PadResult> pad =
            AccelerationPadFor(in.f6, static_cast<uint16_t>(in.linePeriod), sum);
        if (!pad)
            continue;
        // The line clock's boundaries, in clocks after the end of the ramp: origin + k × period.
        const double origin = static_cast<double>(uint64_t{pad->pad} * PadDivider(pad->f6));
        const double k = std::floor((wanted - origin) / period);
        for (double candidate : {origin + k * period, origin + (k + 1) * period}) {
            if (candidate < 0)
                continue;
            const double error = std::abs(candidate - wanted);
            // Of equal ones the earlier boundary, then the least change of the wait: the same
            // choice for every start that differs by whole steps.
            const bool better =
                error < bestError - 1e-9 ||
                (error < bestError + 1e-9 &&
                 (candidate < bestPhase - 1e-9 ||
                  (candidate < bestPhase + 1e-9 && std::llabs(delta) < std::llabs(bestDelta))));
            if (better) {
                bestError = error;
                bestDelta = delta;
                bestPhase = candidate;
            }
        }
    }
    if (!std::isfinite(bestError)) {
        best.firstLineEighths = rampEnd;
        return best;
    }
    best.standingDelta = static_cast<int32_t>(bestDelta);
    // The feed ends within the step before that boundary, so that it is the first one after.
    best.padSteps = static_cast<uint32_t>(std::floor(bestPhase / step));
    best.firstLineEighths = rampEnd + bestPhase / step * in.eighthsPerStep;
    best.lineEighths = period / step * in.eighthsPerStep;
    return best;
}

}  // namespace s120
