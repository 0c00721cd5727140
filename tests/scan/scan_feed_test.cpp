// The scan itself: its line period trimmed so that the step divides it, where its first line
// should begin, and the feed and wait that put it there (setup/scan_feed.h).
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "device/motor_arithmetic.h"
#include "device/scan_ramps.h"
#include "scan_context_fixture.h"
#include "session/glass_edges.h"
#include "setup/motor_speed.h"
#include "setup/scan_feed.h"
#include "support/failing_memory.h"

namespace s120 {
namespace {

using test::ScanRecord;

class ScanItself : public testing::Test {
  protected:
    void SetUp() override {
        test::PrepareRegisterLists(context);
        context.ScanRegsLow.Set(0xB2, 0x21);
    }
    MotorSpeedResult Configure(ScanSettings& s, MotorSpeedInputs in) {
        ScanRegisterInputs registerInputs;
        registerInputs.scanYRes = s.hwYRes;
        PlanScanRegisters(s, PassKind::ScanPass, registerInputs, context.shadow,
                          {context.ScanRegsLow, context.ScanRegsHigh, context.ScanRegsHigh2});
        in.transferRate = 8192;
        in.clockPeriodNs = 400;
        in.originLines = 246;
        in.scanStartSteps = 62;
        return PlanMotorSpeed(s, PassKind::ScanPass, in, context.ScanRegsLow);
    }
    ScannerContext context;
};

// 300-dpi grey (3243 clocks, two steps a line) and colour (8529) get 3 clocks more per exposure
// (0xC9 = 2): 3246 and 8538, so a step of 1623 and 4269 clocks (registers 1622 and 4268, the
// device counting one more). 600-dpi grey (5540) and 1200 dpi are whole already.
TEST_F(ScanItself, TheLinePeriodIsAWholeNumberOfSteps) {
    struct Case {
        uint16_t dpi;
        bool colour;
        uint32_t period;
        uint8_t c9;
    };
    for (const Case c : {Case{300, false, 3246, 2}, Case{300, true, 8538, 2},
                         Case{600, false, 5540, 0}, Case{1200, false, 12043, 0}}) {
        SCOPED_TRACE(testing::Message() << c.dpi << (c.colour ? " colour" : " grey"));
        ScanSettings s = ScanRecord(c.dpi, c.dpi, c.colour, 8);
        MotorSpeedInputs in;
        in.scanConfigActive = true;
        ASSERT_EQ(Configure(s, in).status, kTransportOk);
        EXPECT_EQ(s.linePeriod, c.period);
        EXPECT_EQ(context.ScanRegsLow.Get(0xC9), c.c9);
        EXPECT_EQ(ComputeLinePeriod(context.ScanRegsLow), c.period);
        const uint64_t step = FullSpeedStepClocks(s.motorStepTime, context.ScanRegsLow.Get(0xF6));
        EXPECT_EQ(step * static_cast<uint64_t>(s.stepRatio), c.period);
    }
    // Not the scan itself (the shading references, the raw service scan): the plain feed.
    ScanSettings s = ScanRecord(300, 300, false, 8);
    ASSERT_EQ(Configure(s, MotorSpeedInputs{}).status, kTransportOk);
    EXPECT_EQ(s.linePeriod, 3243u);
    EXPECT_EQ(context.ScanRegsLow.Get(0xC9), 0);
}

TEST(ScanStartTarget, TheWindowsTopCorrectedForRowsAlignmentAndScaling) {
    ScanSettings s;
    s.hwXRes = 300;
    s.hwYRes = 300;
    s.hwColourMode = kColourModeColour;
    // 246 full steps of 8 eighths, one inch of 4800.
    EXPECT_DOUBLE_EQ(ScanStartTargetEighths(s, 300, 246, 300), 1968.0 + 4800.0);
    s.hwColourMode = kColourModeGrey;
    s.greyChannel = 2;  // the green row looks 1/1200 inch behind red
    EXPECT_DOUBLE_EQ(ScanStartTargetEighths(s, 0, 246, 300), 1968.0 + 4);
    s.greyChannel = 3;
    EXPECT_DOUBLE_EQ(ScanStartTargetEighths(s, 0, 246, 300), 1968.0 - 4);
    s.greyChannel = 1;
    EXPECT_DOUBLE_EQ(ScanStartTargetEighths(s, 0, 246, 300), 1968.0);
    // 1200-dpi colour: finished line m is red of raw line m + 1.
    s.hwXRes = s.hwYRes = 1200;
    s.hwColourMode = kColourModeColour;
    EXPECT_DOUBLE_EQ(ScanStartTargetEighths(s, 0, 246, 1200), 1968.0 - 4);
    // 150 from 200 dpi: half of (32 - 24) eighths lower.
    s.hwXRes = 300;
    s.hwYRes = 200;
    EXPECT_DOUBLE_EQ(ScanStartTargetEighths(s, 0, 246, 150), 1968.0 + 4);
}

// The model's rules in numbers: a ramp of 70 entries, steps of 1623 clocks, lines of 3246.
ScanFeedInputs Feed300(int64_t start, double target) {
    std::array<uint16_t, 512> ramp{};
    ScanFeedInputs in;
    in.startEighths = start;
    in.targetEighths = target;
    in.rampSteps = 70;
    in.rampSum = BuildSpeedCurve(ramp, 70, 9600, 1622, kScanAccelerationExponent);
    in.standingEntry = ramp[0];
    in.eighthsPerStep = 8;
    in.linePeriod = 3246;
    in.stepClocks = 1623;
    in.f6 = 0;
    return in;
}

// Where raw line 0 begins, by the rules of the device: the line clock's first boundary once
// the feed is done, the carriage moving one step per stepClocks after the ramp.
double FirstLine(const ScanFeedInputs& in, const ScanFeedPlan& plan) {
    const double ramp = static_cast<double>(in.rampSum + plan.standingDelta);
    const std::optional<PadResult> pad = AccelerationPadFor(
        in.f6, static_cast<uint16_t>(in.linePeriod), static_cast<uint32_t>(ramp));
    const double origin = ramp + pad->pad * PadDivider(pad->f6);
    const double feedEnd = ramp + plan.padSteps * static_cast<double>(in.stepClocks);
    double first = origin;
    while (first < feedEnd)
        first += in.linePeriod;
    while (first - in.linePeriod >= feedEnd)
        first -= in.linePeriod;
    return in.startEighths + (in.rampSteps + (first - ramp) / in.stepClocks) * in.eighthsPerStep;
}

TEST(PlanScanFeed, PutsTheFirstLineOnItsTargetToAClock) {
    for (int64_t start : {0, 1208, 1212, 1216}) {
        for (double target : {1968.0, 1972.0, 1969.5, 6768.0, 58000.25}) {
            const ScanFeedInputs in = Feed300(start, target);
            const ScanFeedPlan plan = PlanScanFeed(in);
            SCOPED_TRACE(testing::Message() << "start " << start << " target " << target);
            EXPECT_NEAR(plan.firstLineEighths, target, 8.0 / 1623);
            EXPECT_NEAR(FirstLine(in, plan), plan.firstLineEighths, 1e-9);
            EXPECT_GE(int32_t{in.standingEntry} + plan.standingDelta, 1);
            EXPECT_LE(int32_t{in.standingEntry} + plan.standingDelta, 0xFFFF);
            EXPECT_DOUBLE_EQ(plan.lineEighths, 16.0);
        }
    }
}

// Starts a whole number of steps apart land on the same place: the first lines do not depend
// on where the white reference happened to stop.
TEST(PlanScanFeed, StartsWholeStepsApartLandAlike) {
    const ScanFeedPlan a = PlanScanFeed(Feed300(1208, 1970.3));
    const ScanFeedPlan b = PlanScanFeed(Feed300(1216, 1970.3));
    EXPECT_DOUBLE_EQ(a.firstLineEighths, b.firstLineEighths);
}

// Channel by channel, raw lines whose row would see beyond the glass take the nearest clean
// line's samples: the blue row (1/1200 inch ahead of red) leaves the glass one 1200-dpi line
// before red, the green row one after.
TEST(GlassEdgeClamp, LinesPastTheFarEndTakeTheLastCleanLinePerChannel) {
    GlassEdgeGeometry g;
    g.firstLineEighths = 100;
    g.lineEighths = 4;  // 1200 dpi
    g.glassTopEighths = 0;
    g.glassEndEighths = 100 + 4 * 10;  // red sees glass for lines 0-9
    g.colour = true;
    g.pixels = 2;
    g.sampleBytes = 1;
    g.lines = 14;
    GlassEdgeClamp clamp;
    test::FailingMemory memory;
    clamp.Start(g, memory);
    EXPECT_EQ(clamp.lastClean(0), 9);
    EXPECT_EQ(clamp.lastClean(1), 10);  // green, 4 eighths behind
    EXPECT_EQ(clamp.lastClean(2), 8);   // blue, 4 ahead
    std::vector<uint8_t> lines(14 * 6);
    for (size_t k = 0; k < 14; ++k)
        for (size_t i = 0; i < 6; ++i)
            lines[k * 6 + i] = static_cast<uint8_t>(k);
    clamp.Apply(lines.data(), 7);
    clamp.Apply(lines.data() + 7 * 6, 7);
    for (size_t k = 0; k < 14; ++k) {
        for (size_t q = 0; q < 2; ++q) {
            EXPECT_EQ(lines[k * 6 + 3 * q + 0], std::min<size_t>(k, 9)) << k;
            EXPECT_EQ(lines[k * 6 + 3 * q + 1], std::min<size_t>(k, 10)) << k;
            EXPECT_EQ(lines[k * 6 + 3 * q + 2], std::min<size_t>(k, 8)) << k;
        }
    }
    // Without the line of work buffer the lines stay as they are.
    memory.FailAll(true);
    clamp.Start(g, memory);
    for (size_t k = 0; k < 14; ++k)
        std::fill_n(lines.begin() + k * 6, 6, static_cast<uint8_t>(k));
    clamp.Apply(lines.data(), 14);
    EXPECT_EQ(lines[13 * 6], 13);
    clamp.Stop();
}

// The top of the glass: the lines before the first whose row sees glass only take it.
TEST(GlassEdgeClamp, LinesAboveTheGlassTakeTheFirstCleanLine) {
    GlassEdgeGeometry g;
    g.firstLineEighths = -6;  // red of line 0 begins 6 eighths above the glass
    g.lineEighths = 16;       // 300 dpi
    g.glassTopEighths = 0;
    g.glassEndEighths = 10000;
    g.colour = false;
    g.greyChannel = 2;  // the green row, 4 eighths behind red
    g.pixels = 3;
    g.lines = 8;
    GlassEdgeClamp clamp;
    test::FailingMemory memory;
    clamp.Start(g, memory);
    EXPECT_EQ(clamp.firstClean(0), 1);
    std::vector<uint8_t> lines{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3,
                               4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7};
    clamp.Apply(lines.data(), 8);
    EXPECT_EQ(lines[0], 1);
    EXPECT_EQ(lines[3], 1);
    EXPECT_EQ(lines[6], 2);
}

}  // namespace
}  // namespace s120
