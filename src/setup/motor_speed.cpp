#include "setup/motor_speed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "device/motor_arithmetic.h"
#include "device/motor_profile.h"
#include "device/scan_ramps.h"
#include "setup/scan_feed.h"

namespace s120 {

namespace {

constexpr uint32_t kLargestStepDivider = 128;  // what stepDivider holds
// The most clocks TrimLinePeriod adds to an exposure: enough for every divisor it may need
// (steps per line up to 16, times a prescaler up to 16, over the three exposures of colour).
constexpr uint32_t kLargestLineTrim = 300;

// Truncation toward zero that saturates instead of leaving the integer range.
uint64_t TruncateToU64(double value) {
    if (!(value > 0))
        return 0;
    if (value >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}
uint32_t TruncateToU32(double value) {
    return static_cast<uint32_t>(
        std::min<uint64_t>(TruncateToU64(value), std::numeric_limits<uint32_t>::max()));
}

void SetBits(RegisterList& list, uint16_t reg, uint8_t mask, uint8_t bits) {
    list.Set(reg, static_cast<uint8_t>((list.Get(reg) & ~mask) | (bits & mask)));
}

// The feed of the scan itself, for its start target (setup/scan_feed.h), from the motor
// registers and step times already in `low` and `s`.
ScanFeedPlan PlanExactFeed(const ScanSettings& s, uint32_t firstLine, const MotorSpeedInputs& in,
                           RegisterList& low) {
    // Without the prescaler the pad counts clocks (AccelerationPad takes divider index
    // 0), but bits 4-5 of 0xF6 may still hold the pad divider of an earlier prescaled
    // pass, which the device would apply: the scan itself clears them.
    if ((low.Get(0xF6) & 0x07) == 0)
        SetBits(low, 0xF6, 0x30, 0);
    // The acceleration table as InitACCDECTbl will build it (device/scan_ramps.h).
    std::array<uint16_t, kMotorTableEntries> ramp{};
    ScanFeedInputs feed;
    feed.startEighths = in.carriageEighths;
    feed.targetEighths = *in.startTargetEighths;
    feed.rampSteps = static_cast<uint16_t>(firstLine);
    feed.rampSum =
        BuildSpeedCurve(ramp, feed.rampSteps, static_cast<uint16_t>(2 * s.accStartStepTime),
                        static_cast<uint16_t>(s.motorStepTime), kScanAccelerationExponent);
    feed.standingEntry = ramp[0];
    feed.eighthsPerStep = 8u / s.stepType;
    feed.linePeriod = s.linePeriod;
    feed.stepClocks = FullSpeedStepClocks(s.motorStepTime & 0xFFFF, low.Get(0xF6));
    feed.f6 = low.Get(0xF6);
    return PlanScanFeed(feed);
}

MotorSpeedResult Refused(uint32_t dataRate) {
    return MotorSpeedResult{kMotorTimingUnsupported, dataRate, 0, std::nullopt, 0};
}

}  // namespace

uint32_t TrimLinePeriod(RegisterList& low, uint8_t stepType, uint16_t hwYRes) {
    const uint32_t untrimmed = ComputeLinePeriod(low);
    if (hwYRes == 0 || (uint32_t{stepType} * 600) % hwYRes != 0)
        return untrimmed;
    const uint32_t ratio = uint32_t{stepType} * 600 / hwYRes;  // motor steps per line
    if (ratio == 0)
        return untrimmed;
    // 0xC9-0xCA = v adds v + 1 clocks to each exposure (none for 0): 0, 2, 3, 4, ... clocks.
    for (uint32_t extra = 0; extra <= kLargestLineTrim; extra += extra == 0 ? 2 : 1) {
        const uint32_t v = extra == 0 ? 0 : extra - 1;
        low.SetLittleEndian(0xC9, v, 2);
        const uint32_t period = ComputeLinePeriod(low);
        const Prescale prescale = PrescaleStepTime(period);
        // With the prescaler, the pad counts in its own divider (the first of 16, 64, 256 not
        // below the prescaler's): a step of a whole number of those lets the line
        // clock's phase be set as finely for every start (setup/scan_feed.h).
        uint32_t unit = prescale.divider;
        if (unit > 1)
            unit = unit <= 16 ? 16 : unit <= 64 ? 64 : 256;
        if (prescale.fits && period % (unit * ratio) == 0)
            return period;
    }
    low.SetLittleEndian(0xC9, 0, 2);
    return untrimmed;
}

uint32_t ScanDataRate(const ScanSettings& settings, uint32_t linePeriod, uint32_t clockPeriodNs) {
    const double lineBytes = static_cast<double>(settings.hwPixels) * settings.hwBitsPerPixel / 8;
    const double clocksPerMicrosecond = 1000.0 / clockPeriodNs;
    const double lineMicroseconds = linePeriod / clocksPerMicrosecond;
    return TruncateToU32(lineBytes * 1000000.0 / lineMicroseconds / 1024);
}

uint8_t ScanStepType(const ScanSettings& settings, uint32_t transferRate) {
    if (settings.hwYRes >= 600)
        return 2;
    // On the slow bus a colour scan at 300 dpi across runs at half steps too.
    if (transferRate < 1000 && settings.hwColourMode == kColourModeColour &&
        settings.hwXRes == 300 && settings.hwYRes > 100 && settings.hwYRes < 600) {
        return 2;
    }
    return 1;
}

MotorSpeedResult PlanMotorSpeed(ScanSettings& s, PassKind pass, const MotorSpeedInputs& in,
                                RegisterList& low) {
    const bool stationary = s.stationary != 0;
    SetBits(low, 0xA6, 0x0D, stationary ? 0 : 0x01);

    if (s.hwYRes == 0 || in.clockPeriodNs == 0)
        return Refused(0);
    s.stepRatio = 600.0f / static_cast<float>(s.hwYRes);

    s.linePeriod = ComputeLinePeriod(low);
    uint32_t rate = ScanDataRate(s, s.linePeriod, in.clockPeriodNs);

    // Dummy line periods slow the scanner down until its data fit the bus.
    const uint8_t dummyLimit = pass == PassKind::ShadingPass && s.hwLines >= 10 ? 2 : 12;
    while (rate > in.transferRate && s.dummyLine < dummyLimit) {
        ++s.dummyLine;
        low.Set(0x58, 1);
        low.Set(0x5E, 1);
        low.Set(0xCB, s.dummyLine);
        s.linePeriod = ComputeLinePeriod(low);
        rate = ScanDataRate(s, s.linePeriod, in.clockPeriodNs);
    }
    // The scan itself: a line period the motor's step time divides exactly.
    if (pass == PassKind::ScanPass && in.scanConfigActive) {
        s.linePeriod = TrimLinePeriod(low, ScanStepType(s, in.transferRate), s.hwYRes);
        rate = ScanDataRate(s, s.linePeriod, in.clockPeriodNs);
    }
    const uint32_t maxReadChunk = rate < 500 ? 0x8000 : 0x80000;

    // Motor drive strength by the time one line takes.
    const uint32_t t = TruncateToU32(static_cast<float>(s.linePeriod) / s.stepRatio);
    const uint8_t drive = t > 4000 ? 0x06 : t > 1800 ? 0x02 : t > 700 ? 0x04 : 0x00;
    SetBits(low, 0x96, 0x06, drive);

    s.stepType = ScanStepType(s, in.transferRate);
    SetBits(low, 0xA6, 0xF0, 0x50);
    s.stepRatio = static_cast<float>(s.stepType * 600) / static_cast<float>(s.hwYRes);

    low.Set(0xF3, 0x0C);
    low.Set(0x9D, s.motorTableSlot);
    low.Set(0xAE, 0);
    low.Set(0xAF, 0);

    if (s.linePeriod % 0x10000 == 0)
        return Refused(rate);
    const float stepQuotient = static_cast<float>(s.linePeriod) / s.stepRatio;
    const uint64_t v = stepQuotient > static_cast<float>(s.linePeriod) ? TruncateToU64(stepQuotient)
                                                                       : s.linePeriod;
    const Prescale prescale = PrescaleStepTime(v);
    if (!prescale.fits || prescale.divider > kLargestStepDivider)
        return Refused(rate);
    s.stepDivider = static_cast<uint8_t>(StepPrescaler(low, v));

    const uint32_t stepTime =
        TruncateToU32(static_cast<float>(s.linePeriod / s.stepDivider) / s.stepRatio);
    if (stepTime <= (s.stepDivider == 1 ? 1u : 0u))
        return Refused(rate);
    s.motorStepTime = s.stepDivider == 1 ? stepTime - 1 : stepTime;
    s.accStartStepTime = std::max(4800u / s.stepDivider, s.motorStepTime);

    if (stationary) {
        s.gTableChoice = 8;
    } else if (pass == PassKind::ScanPass) {
        s.gTableChoice = s.hwYRes <= 300 ? 2 : 0;
    } else if (pass == PassKind::ShadingPass) {
        s.gTableChoice = s.hwLines < 10 ? 8 : 3;
    } else {
        s.gTableChoice = 4;
    }
    const MotorProfileRow& profile = MotorProfile[s.gTableChoice];
    const uint32_t j = pass == PassKind::ShadingPass ? 0 : s.stepType;
    const uint32_t firstLine = profile[kFirstLine];
    low.SetLittleEndian(0xE0, profile[kMoveAccelerationSteps], 2);
    low.Set(0xE5, static_cast<uint8_t>(profile[kMoveDecelerationSteps]));
    low.SetLittleEndian(0xE6, 40 * j, 2);
    low.SetLittleEndian(0xE8, 40 * j, 2);
    low.Set(0xEA, 0x2C);
    low.Set(0xEB, 0x01);
    low.SetLittleEndian(0xEC, firstLine, 2);
    low.Set(0xEF, static_cast<uint8_t>(profile[kScanDecelerationSteps]));
    low.SetLittleEndian(0xFD, s.motorStepTime, 2);

    // Motor steps per scan line.
    const uint32_t steps = std::max<uint32_t>(TruncateToU32(s.stepRatio), 1);
    if (steps > 0xFF)
        return Refused(rate);
    const int64_t u = steps;

    // Start distance from the carriage to the first line, in full steps.
    int64_t c;
    if (pass == PassKind::ScanPass && in.originLines > firstLine) {
        c = int64_t{in.originLines} - in.carriagePosition - u;
    } else {
        c = firstLine + 16 / u;
    }
    if (c < 0)
        c = 0;
    if (stationary)
        c = firstLine;

    int64_t feed = int64_t{s.hwTop} * u + c * s.stepType;
    if (in.scanConfigActive && in.preMoveDone)
        feed = 0;
    if (pass == PassKind::ShadingPass && !stationary &&
        in.scanStartSteps + 30 > profile[kMoveAccelerationSteps]) {
        feed = (int64_t{in.scanStartSteps} + 30) * s.stepType;
    }
    int64_t pad = 0;
    if (feed > firstLine) {
        pad = feed - firstLine;
    } else {
        feed = firstLine;
    }
    s.standingDelta = 0;
    std::optional<double> firstLineEighths;
    double lineEighths = 0;
    if (pass == PassKind::ScanPass && in.scanConfigActive && in.startTargetEighths && !stationary) {
        // The scan itself starts where its window needs its first line, from the carriage's
        // exact position (setup/scan_feed.h) rather than from whole lines.
        const ScanFeedPlan plan = PlanExactFeed(s, firstLine, in, low);
        pad = plan.padSteps;
        feed = int64_t{firstLine} + pad;
        s.standingDelta = plan.standingDelta;
        firstLineEighths = plan.firstLineEighths;
        lineEighths = plan.lineEighths;
    }
    const int64_t travel = feed + (int64_t{s.hwLines} + 3) * u + 4 * u;
    if (pad > 0xFFFF || travel > 0xFFFFFF)
        return Refused(rate);
    low.Set(0xEE, static_cast<uint8_t>(pad));
    low.Set(0x8A, static_cast<uint8_t>(pad >> 8));
    low.Set(0xE2, 0);
    low.Set(0xE3, 0);
    low.Set(0xE4, 0);
    low.SetLittleEndian(0xF0, static_cast<uint32_t>(travel), 3);

    return MotorSpeedResult{kTransportOk, rate, maxReadChunk, firstLineEighths, lineEighths};
}

}  // namespace s120
