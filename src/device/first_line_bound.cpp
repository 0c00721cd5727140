#include "device/first_line_bound.h"

#include <algorithm>

namespace s120 {

namespace {

// The entries that mark the motor standing still before an acceleration ramp.
constexpr uint64_t kStandStillEntry = 60000;
constexpr uint64_t kStandStillEntries = 2;

uint16_t Word(const RegisterList& low, uint16_t first) {
    return static_cast<uint16_t>(low.Get(first) | low.Get(static_cast<uint16_t>(first + 1)) << 8);
}

}  // namespace

uint64_t FirstLineClocks(const ScanSettings& settings, const RegisterList& low) {
    const uint64_t linePeriod = settings.linePeriod;
    // The first line's period may begin up to a period after the feed; it ends one later. The
    // pad that puts the ramp's end on a line boundary is less than a period as well.
    uint64_t clocks = 3 * linePeriod;
    if ((low.Get(0xA6) & 0x01) == 0 || settings.stationary != 0)
        return clocks;  // the carriage stands still: lines from the trigger on

    const uint64_t divider = std::max<uint8_t>(settings.stepDivider, 1);
    const uint64_t rampSteps = Word(low, 0xEC);
    const uint64_t feedPad = low.Get(0xEE) | uint64_t{low.Get(0x8A)} << 8;
    // Every ramp entry lies between the stand-still mark, the slow end (twice the start step
    // time) and the full-speed step time.
    const uint64_t slowStep =
        std::max<uint64_t>(2 * uint64_t{settings.accStartStepTime}, settings.motorStepTime);
    const uint64_t marks = std::min(rampSteps, kStandStillEntries);
    const uint64_t ramp =
        marks * std::max(kStandStillEntry, slowStep) + (rampSteps - marks) * slowStep;
    const uint64_t cruise = feedPad * (uint64_t{settings.motorStepTime} + 1);
    return clocks + divider * (ramp + cruise);
}

uint32_t DataReadyPolls(const ScanSettings& settings, const RegisterList& low,
                        uint32_t clockPeriodNs) {
    const uint64_t clocks = FirstLineClocks(settings, low);
    const uint64_t expectedMs = (clocks * std::max<uint32_t>(clockPeriodNs, 1) + 999999) / 1000000;
    const uint64_t limitMs = 2 * expectedMs + kFirstLineSlackMs;
    const uint64_t polls = (limitMs + kDataReadyPollMs - 1) / kDataReadyPollMs + 1;
    return static_cast<uint32_t>(std::min<uint64_t>(polls, UINT32_MAX));
}

}  // namespace s120
