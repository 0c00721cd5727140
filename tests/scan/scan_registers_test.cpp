// The scan register computation: memory layout, scale, exposure, lamp windows, timing
// patterns, data format and the four direct register lists.
#include <gtest/gtest.h>

#include "scan_context_fixture.h"
#include "setup/image_memory_layout.h"
#include "setup/scan_registers.h"

namespace s120 {
namespace {

using test::ListValue;
using test::Pairs;
using test::Plan;
using test::ScanRecord;

// GoogleTest builds a new fixture object for each test, so register lists and shadow values
// changed by one test cannot reach the next. Within one test the context persists, and several
// tests below rely on that by planning twice on it.
class ScanRegisters : public testing::Test {
  protected:
    void SetUp() override { test::PrepareRegisterLists(context); }
    ScannerContext context;
};

// One expected layout for a colour scan at 16 bits. With w hardware pixels, w8 is (w + 17) rounded
// down to a multiple of 8. The stores a0, a1 and a2 lie 2 * w8 apart, and end is 0x101 below a0.
// For w = 2568: w8 = 2584, a1 = 0xE0000 + 5168 = 0xE1430, end = 0xDFEFF.
struct LayoutCase {
    uint16_t hwXRes;
    uint32_t w8, a0, a1, a2, end, ringThreshold, lineLength, pixelStart;
};

// Deriving from both the plain fixture and the parameter interface lets TEST_P run with the same
// SetUp as the TEST_F cases.
class MemoryLayout : public ScanRegisters, public testing::WithParamInterface<LayoutCase> {};

TEST_P(MemoryLayout, RegistersOfTheRingAndLineStores) {
    const LayoutCase& c = GetParam();
    const test::Planned p =
        Plan(context, ScanRecord(c.hwXRes, c.hwXRes, true, 16), PassKind::ScanPass);
    // A failed plan leaves later registers at their old values, so the comparisons below mean
    // something only after this check; hence ASSERT rather than EXPECT.
    ASSERT_EQ(p.writes.status, kTransportOk);
    const RegisterList& low = context.ScanRegsLow;
    const RegisterList& high = context.ScanRegsHigh;
    const uint32_t w = p.settings.hwPixels;
    EXPECT_EQ(ListValue(low, 0xA0, 3), 0u);
    EXPECT_EQ(ListValue(low, 0xA3, 3), c.end);
    // Pins the byte order separately from ListValue: the lowest register takes the lowest byte, so
    // an end of 0xDFEFF puts 0xFF in 0xA3 and 0xFE in 0xA4.
    EXPECT_EQ(low.Get(0xA3), 0xFF);
    EXPECT_EQ(low.Get(0xA4), 0xFE);
    EXPECT_EQ(ListValue(low, 0xF9, 2), c.ringThreshold);
    // Multiplication binds before the shift, so this is the size of a line of three 16-bit samples
    // per pixel in units of 128, rounded down: 6 * 2568 = 15408, and 15408 >> 7 = 120.
    EXPECT_EQ(ListValue(low, 0xFB, 2), 6 * w >> 7);
    EXPECT_EQ(ListValue(low, 0xB4, 2), c.pixelStart);
    EXPECT_EQ(ListValue(low, 0xB6, 2), c.w8);
    EXPECT_EQ(low.Get(0x9B), 59);
    EXPECT_EQ(low.Get(0x9D), 63);
    // The two slot numbers must agree between the returned settings and registers 0x9B and 0x9D,
    // so a change to one has to be made in both.
    EXPECT_EQ(p.settings.imageTopSlot, 59);
    EXPECT_EQ(p.settings.motorTableSlot, 63);
    EXPECT_EQ(ListValue(high, 0x1F6, 2), c.lineLength);
    EXPECT_EQ(ListValue(high, 0x1FB, 3), 2 * c.w8);
    EXPECT_EQ(ListValue(high, 0x169, 2), c.w8);
    EXPECT_EQ(ListValue(high, 0x19A, 2), c.w8);
    EXPECT_EQ(ListValue(high, 0x1B0, 2), c.w8);
    // This register holds the last index of the line rather than its length, hence one less than
    // w8. A special case that takes off two is tested further down.
    EXPECT_EQ(ListValue(high, 0x1B9, 2), c.w8 - 1);
    EXPECT_EQ(ListValue(high, 0x16D, 3), c.a0);
    EXPECT_EQ(ListValue(high, 0x19E, 3), c.a0);
    EXPECT_EQ(ListValue(high, 0x1A1, 3), c.a1);
    EXPECT_EQ(ListValue(high, 0x1A4, 3), c.a2);
    // The three end addresses are inclusive: store start plus 2 * w8 minus 1. At 300 the first
    // store ends at 0xE142F, directly before a1 at 0xE1430.
    EXPECT_EQ(ListValue(high, 0x1A7, 3), c.a0 - 1 + 2 * c.w8);
    EXPECT_EQ(ListValue(high, 0x1AA, 3), c.a1 - 1 + 2 * c.w8);
    EXPECT_EQ(ListValue(high, 0x1AD, 3), c.a2 - 1 + 2 * c.w8);
}

// The pixel counts behind the rows are lineLength - 9, that is 2568, 5120 and 10224. The start
// pixel grows by 14 for each 300 of resolution: 100, 114, 142.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryLayout,
    testing::Values(LayoutCase{300, 2584, 0xE0000, 0xE1430, 0xE2860, 0xDFEFF, 14089, 2577, 100},
                    LayoutCase{600, 5136, 0xE0000, 0xE2820, 0xE5040, 0xDFEFF, 13849, 5129, 114},
                    LayoutCase{1200, 10240, 0xD0000, 0xD5000, 0xDA000, 0xCFEFF, 12347, 10233,
                               142}));

// In colour the pointers from 0x170 on are spread around the third store; in grey they all share
// one address, the end of the first store. The second plan reuses the context, so it also shows
// that the colour addresses are overwritten.
TEST_F(ScanRegisters, LineStoresSeparateTheColoursOfALine) {
    const ImageMemoryLayout layout = ComputeImageMemoryLayout(2568);
    const uint32_t next = layout.lineStoreBase + 2 * layout.programmedPixels;

    Plan(context, ScanRecord(300, 300, true, 8), PassKind::ScanPass);
    const RegisterList& high = context.ScanRegsHigh;
    EXPECT_EQ(ListValue(high, 0x16D, 3), layout.lineStoreBase);
    // This pointer sits 0x20 before the third store, while the next one points at its start. With
    // 2568 pixels that is 0xE2840 and 0xE2860.
    EXPECT_EQ(ListValue(high, 0x170, 3), layout.lineStore2 - 0x20);
    EXPECT_EQ(ListValue(high, 0x173, 3), layout.lineStore2);
    // Nine three-byte pointers, 0x176 to 0x18E, all point just past the third store: 0xE2860 + 2 *
    // 2584 = 0xE3C90.
    for (uint16_t reg = 0x176; reg <= 0x18E; reg += 3) {
        EXPECT_EQ(ListValue(high, reg, 3), layout.lineStore2 + 2 * layout.programmedPixels)
            << std::hex << reg;
    }

    Plan(context, ScanRecord(300, 300, false, 8), PassKind::ScanPass);
    EXPECT_EQ(ListValue(high, 0x16D, 3), layout.lineStoreBase);
    for (uint16_t reg = 0x170; reg <= 0x18E; reg += 3) {
        EXPECT_EQ(ListValue(high, reg, 3), next) << std::hex << reg;
    }
}

// Guards a special case in the line end register 0x1B9, which depends on both the pixel count and
// the resolution. The same pixel count is planned at 300 and at 1200, so the resolution alone
// makes the difference.
TEST_F(ScanRegisters, LineEndOneShorterWhenTheLineIsTwoShortOfAWholeGroup) {
    ScanSettings s = ScanRecord(300, 300, false, 8);
    s.hwPixels = 2566;  // (W + 2) a multiple of 8
    Plan(context, s, PassKind::ScanPass);
    // 2566 + 17 = 2583, rounded down to a multiple of 8, gives 2576. The expected line end is
    // therefore 2574 at 300 and 2575 at 1200.
    const uint32_t w8 = (2566 + 17) & ~7u;
    EXPECT_EQ(ListValue(context.ScanRegsHigh, 0x1B9, 2), w8 - 2);
    s.hwXRes = 1200;  // the shorter end applies only at 300 and 600
    Plan(context, s, PassKind::ScanPass);
    EXPECT_EQ(ListValue(context.ScanRegsHigh, 0x1B9, 2), w8 - 1);
}

// Fixes how far a plan gets before it fails on the layout. Timing patterns, the slot number and
// the end address come before the check; exposure, ring threshold and the other three direct lists
// come after it. Moving a step across the check changes what a failed plan leaves behind.
TEST_F(ScanRegisters, ImageMemoryTooSmallStopsAfterTheTimingPatterns) {
    ScanSettings s = ScanRecord(1200, 1200, true, 16);
    s.hwPixels = 65535;
    // Read before planning, because a register the failed plan never reaches can only be
    // recognised by its unchanged value.
    const uint8_t exposureBefore = context.ScanRegsLow.Get(0xB0);
    const uint8_t thresholdBefore = context.ScanRegsLow.Get(0xF9);
    const test::Planned p = Plan(context, s, PassKind::ScanPass);
    EXPECT_EQ(p.writes.status, kTransportLayout);
    // Four patterns of four registers each make 16 pairs, so the first direct write is complete
    // even though the plan fails.
    EXPECT_EQ(p.writes.timingPatterns.pairCount(), 16u);
    EXPECT_TRUE(p.writes.lineWindow.empty());
    EXPECT_TRUE(p.writes.lineStores.empty());
    EXPECT_TRUE(p.writes.lineStores2.empty());
    // Values up to the check are set, the rest keep what they held.
    EXPECT_EQ(context.ScanRegsLow.Get(0x9B), 59);
    EXPECT_EQ(ListValue(context.ScanRegsLow, 0xA3, 3), ComputeImageMemoryLayout(65535).endAddress);
    EXPECT_EQ(context.ScanRegsLow.Get(0xB0), exposureBefore);
    EXPECT_EQ(context.ScanRegsLow.Get(0xF9), thresholdBefore);
}

// Scale is a fraction of 0x8000, which stands for one to one. hwXResAfter is the resolution left
// in the settings after the plan, which differs from hwXRes only where a shading pass raises it.
struct ScaleCase {
    PassKind pass;
    uint16_t hwXRes;
    uint16_t hwXResAfter;
    uint32_t scale;
    uint8_t f7Nibble;
    uint8_t rB3;
    uint8_t r95Bits;  // bits 6 and 7 of 0x95
};

class HorizontalScale : public ScanRegisters, public testing::WithParamInterface<ScaleCase> {};

TEST_P(HorizontalScale, ScaleBinningAndSensorMode) {
    const ScaleCase& c = GetParam();
    ScanSettings s = ScanRecord(300, 300, false, 8);
    // Set after the record is built, so only the resolution changes and the other fields stay
    // those of a 300 scan.
    s.hwXRes = c.hwXRes;
    // Starting with the low nibble at 0xF also shows that it is replaced and not merely combined:
    // at 150 the result must be 0xA3.
    context.ScanRegsLow.Set(0xF7, 0xAF);  // high nibble must survive
    const test::Planned p = Plan(context, s, c.pass);
    EXPECT_EQ(p.settings.hwXRes, c.hwXResAfter);
    EXPECT_EQ(ListValue(context.ScanRegsLow, 0x9E, 2), c.scale);
    EXPECT_EQ(context.ScanRegsLow.Get(0xF7), 0xA0 | c.f7Nibble);
    EXPECT_EQ(context.ScanRegsLow.Get(0xB3), c.rB3);
    // Only the two top bits are compared here; the mask keeps the other bits of 0x95 out of this
    // test.
    EXPECT_EQ(context.ScanRegsLow.Get(0x95) & 0xC0, c.r95Bits);
}

// The scale is the requested resolution over the next of 300, 600 or 1200, rounded down: 400 / 600
// * 32768 = 21845, and 225 / 300 * 32768 = 24576. Shading passes scan at that higher resolution
// itself and so stay at 0x8000. A request of 400 gives 0xC0 in register 0x95, even when shading
// raises it to 600, while a request of 600 gives 0x40.
INSTANTIATE_TEST_SUITE_P(
    Table, HorizontalScale,
    testing::Values(ScaleCase{PassKind::ScanPass, 300, 300, 0x8000, 0x0, 1, 0xC0},
                    ScaleCase{PassKind::ScanPass, 600, 600, 0x8000, 0x0, 0, 0x40},
                    ScaleCase{PassKind::ScanPass, 1200, 1200, 0x8000, 0x0, 1, 0x80},
                    ScaleCase{PassKind::ScanPass, 150, 150, 16384, 0x3, 1, 0xC0},
                    ScaleCase{PassKind::ScanPass, 75, 75, 8192, 0x5, 1, 0xC0},
                    ScaleCase{PassKind::FrontEndPass, 300, 300, 0x8000, 0x0, 1, 0xC0},
                    ScaleCase{PassKind::ScanPass, 400, 400, 21845, 0x0, 0, 0xC0},
                    ScaleCase{PassKind::ScanPass, 300 / 4 * 3, 225, 24576, 0x0, 1, 0xC0},
                    ScaleCase{PassKind::ScanPass, 1200 / 16, 75, 8192, 0x5, 1, 0xC0},
                    ScaleCase{PassKind::ScanPass, 300, 300, 0x8000, 0x0, 1, 0xC0},
                    ScaleCase{PassKind::ScanPass, 900, 900, 24576, 0x0, 1, 0x80},
                    ScaleCase{PassKind::ShadingPass, 150, 300, 0x8000, 0x0, 1, 0xC0},
                    ScaleCase{PassKind::ShadingPass, 400, 600, 0x8000, 0x0, 0, 0xC0},
                    ScaleCase{PassKind::ShadingPass, 900, 1200, 0x8000, 0x0, 1, 0x80}));

// recordYRes is the resolution of the pass being planned; scanYRes is that of the scan a shading
// pass prepares for. Scan rows leave scanYRes at 0, because their exposure follows the record.
struct ExposureCase {
    PassKind pass;
    uint16_t recordYRes;
    uint16_t scanYRes;
    bool colour;
    uint16_t expected;
};

class ExposureRows : public ScanRegisters, public testing::WithParamInterface<ExposureCase> {};

TEST_P(ExposureRows, ExposureRegisters) {
    const ExposureCase& c = GetParam();
    ScanSettings s = ScanRecord(300, c.recordYRes, c.colour, 8);
    ScanRegisterInputs inputs;
    inputs.scanYRes = c.scanYRes;
    Plan(context, s, c.pass, inputs);
    EXPECT_EQ(ListValue(context.ScanRegsLow, 0xB0, 2), c.expected);
}

// Colour matters only in some rows: 600 gives 7700 in colour and 5500 in grey, while 1200 gives
// 12000 for both. The front-end row has a scanYRes of 1200 and still expects the value for 600, so
// only shading looks at scanYRes.
INSTANTIATE_TEST_SUITE_P(
    Table, ExposureRows,
    testing::Values(ExposureCase{PassKind::ScanPass, 1200, 0, true, 12000},
                    ExposureCase{PassKind::ScanPass, 1200, 0, false, 12000},
                    ExposureCase{PassKind::ScanPass, 600, 0, true, 7700},
                    ExposureCase{PassKind::ScanPass, 600, 0, false, 5500},
                    ExposureCase{PassKind::ScanPass, 300, 0, true, 2800},
                    ExposureCase{PassKind::ScanPass, 300, 0, false, 3200},
                    ExposureCase{PassKind::ScanPass, 200, 0, false, 4000},
                    ExposureCase{PassKind::ScanPass, 150, 0, false, 4000},
                    ExposureCase{PassKind::ScanPass, 100, 0, true, 2800},
                    ExposureCase{PassKind::ScanPass, 75, 0, true, 3600},
                    ExposureCase{PassKind::ScanPass, 75, 0, false, 3600},
                    ExposureCase{PassKind::FrontEndPass, 600, 1200, false, 5500},
                    // The shading references follow the scan they are for ...
                    ExposureCase{PassKind::ShadingPass, 300, 1200, true, 12000},
                    ExposureCase{PassKind::ShadingPass, 300, 600, false, 5500},
                    ExposureCase{PassKind::ShadingPass, 1200, 300, true, 2800},
                    // ... except that at low scan resolutions their own picks the lowest two rows.
                    ExposureCase{PassKind::ShadingPass, 300, 200, false, 4000},
                    ExposureCase{PassKind::ShadingPass, 300, 75, false, 4000},
                    ExposureCase{PassKind::ShadingPass, 75, 150, true, 3600}));

// One lamp setup and its six expected window edges. Three sources can give the on-time: trial
// values, calibrated values or a default for the resolution, in that order of precedence. With the
// lamp off the on-time shrinks to 2.
struct LampCase {
    const char* name;
    bool colour;
    uint8_t greyChannel;
    uint8_t lampOn;
    uint32_t trialMode, pwmValid;
    uint16_t hwXRes;
    uint32_t exposure;
    // expected windows R, G, B (start, end); all zero: no window registers sent
    uint16_t windows[6];
};

class LampWindowsCase : public ScanRegisters, public testing::WithParamInterface<LampCase> {};

TEST_P(LampWindowsCase, WindowsInTheSecondDirectWrite) {
    const LampCase& c = GetParam();
    ScanSettings s = ScanRecord(c.hwXRes, c.hwXRes, c.colour, 8);
    s.greyChannel = c.greyChannel;
    s.lampOn = c.lampOn;
    // The exposures in the table equal those that ExposureRows expects for the same resolution and
    // colour mode; keep the two tables in step.
    s.exposureTime = c.exposure;
    // The third trial value lies above the limit for 600, so the trial row also covers the
    // clamping: 9000 becomes 5000.
    s.trialPwm[0] = 1100;
    s.trialPwm[1] = 1200;
    s.trialPwm[2] = 9000;
    ScanRegisterInputs inputs;
    inputs.lampTrialMode = c.trialMode;
    inputs.lampPwmValid = c.pwmValid;
    // Rows are resolutions (300, 600, 1200) and columns are red, green and blue. The last values
    // of the 300 and 1200 rows exceed their limits of 2500 and 10000 on purpose.
    const uint16_t pwm[3][3] = {{1500, 1600, 2600}, {2100, 2200, 2300}, {4100, 4200, 11000}};
    std::copy(&pwm[0][0], &pwm[0][0] + 9, &inputs.lampPwm[0][0]);
    const test::Planned p = Plan(context, s, PassKind::ScanPass, inputs);

    const RegisterList& list = p.writes.lineWindow;
    const bool none =
        std::all_of(std::begin(c.windows), std::end(c.windows), [](uint16_t v) { return v == 0; });
    // Each register takes two bytes, its number and its value. Eleven registers are sent in any
    // case, making 22 bytes; the twelve window registers add 24 more.
    ASSERT_EQ(list.bytes().size(), none ? 22u : 46u);
    if (none) {
        EXPECT_FALSE(list.Contains(0xB8));
        return;
    }
    // Start and end alternate per colour, two bytes each: red at 0xB8 and 0xBA, green at 0xBC and
    // 0xBE, blue at 0xC0 and 0xC2.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ListValue(list, static_cast<uint16_t>(0xB8 + 2 * i), 2), c.windows[i]) << i;
    }
}

// Colour windows are centred on half the exposure: 2800 / 2 = 1400 with an on-time of 1000 gives
// 900 to 1900. A calibrated 2600 at 300 is cut to 2500 and gives 150 to 2650. Grey windows start
// at 100 instead; the selected channel gets the full on-time and the other two get 100 to 102.
// Channel 1 is red, 2 green and 3 blue; 0 sends no windows.
INSTANTIATE_TEST_SUITE_P(
    Table, LampWindowsCase,
    testing::Values(
        LampCase{
            "ColourDefault300", true, 2, 1, 0, 0, 300, 2800, {900, 1900, 900, 1900, 900, 1900}},
        LampCase{
            "ColourLampOff", true, 2, 0, 0, 0, 300, 2800, {1399, 1401, 1399, 1401, 1399, 1401}},
        LampCase{
            "ColourDefault600", true, 2, 1, 0, 0, 600, 7700, {2850, 4850, 2850, 4850, 2850, 4850}},
        LampCase{"ColourDefault1200",
                 true,
                 2,
                 1,
                 0,
                 0,
                 1200,
                 12000,
                 {4000, 8000, 4000, 8000, 4000, 8000}},
        LampCase{"CalibratedLimitedTo2500",
                 true,
                 2,
                 1,
                 0,
                 1,
                 300,
                 2800,
                 {650, 2150, 600, 2200, 150, 2650}},
        LampCase{"Calibrated1200LimitedTo10000",
                 true,
                 2,
                 1,
                 0,
                 1,
                 1200,
                 12000,
                 {3950, 8050, 3900, 8100, 1000, 11000}},
        LampCase{"TrialBeforeCalibrated",
                 true,
                 2,
                 1,
                 1,
                 1,
                 600,
                 7700,
                 {3300, 4400, 3250, 4450, 1350, 6350}},
        LampCase{"GreyGreen", false, 2, 1, 0, 1, 300, 3200, {100, 102, 100, 1700, 100, 102}},
        LampCase{"GreyRed", false, 1, 1, 0, 0, 300, 3200, {100, 1100, 100, 102, 100, 102}},
        LampCase{"GreyBlueLampOff", false, 3, 0, 0, 0, 600, 5500, {100, 102, 100, 102, 100, 102}},
        LampCase{"GreyNoChannel", false, 0, 1, 0, 0, 300, 3200, {0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<LampCase>& info) { return std::string(info.param.name); });

// Repeats the grey rule for the front-end pass with a trial on-time: green runs from 100 to 100 +
// 1500 = 1600, while red and blue end at 102.
TEST_F(ScanRegisters, GreyOnTimeOf1500LightsOnlyGreen) {
    ScanSettings s = ScanRecord(300, 300, false, 8);
    s.trialPwm[1] = 1500;
    ScanRegisterInputs inputs;
    inputs.lampTrialMode = 1;
    const test::Planned p = Plan(context, s, PassKind::FrontEndPass, inputs);
    EXPECT_EQ(ListValue(p.writes.lineWindow, 0xBC, 2), 100u);
    EXPECT_EQ(ListValue(p.writes.lineWindow, 0xBE, 2), 1600u);
    EXPECT_EQ(ListValue(p.writes.lineWindow, 0xBA, 2), 102u);
    EXPECT_EQ(ListValue(p.writes.lineWindow, 0xC2, 2), 102u);
}

// Compares whole sequences, so a register that is added, dropped, repeated or moved fails the test
// even if the final values would be the same.
TEST_F(ScanRegisters, DirectWritesInWireOrder) {
    const test::Planned p = Plan(context, ScanRecord(300, 300, true, 8), PassKind::ScanPass);
    const ImageMemoryLayout m = ComputeImageMemoryLayout(2568);

    std::vector<uint16_t> timing;
    // Only these four patterns go out directly. The group at 0x1E0 is skipped, so the list is not
    // one continuous run.
    for (uint16_t first : {0x1D8, 0x1DC, 0x1E4, 0x1E8})
        for (uint16_t i = 0; i < 4; ++i)
            timing.push_back(first + i);
    std::vector<uint16_t> got;
    for (auto [reg, value] : Pairs(p.writes.timingPatterns))
        got.push_back(reg);
    EXPECT_EQ(got, timing);

    // 0xB2, 0xB3 and 0xC4 to 0xC6 are left out of this write, which is why the list is built in
    // three pieces.
    std::vector<uint16_t> window = {0xB0, 0xB1, 0xB4, 0xB5, 0xB6, 0xB7};
    for (uint16_t reg = 0xB8; reg <= 0xC3; ++reg)
        window.push_back(reg);
    for (uint16_t reg = 0xC7; reg <= 0xCB; ++reg)
        window.push_back(reg);
    got.clear();
    for (auto [reg, value] : Pairs(p.writes.lineWindow))
        got.push_back(reg);
    EXPECT_EQ(got, window);
    // The line length goes into both the exposure and the pixel-window registers first.
    EXPECT_EQ(ListValue(p.writes.lineWindow, 0xB0, 2), m.programmedPixels);
    // The direct write starts the pixel window at 0, unlike 0xB4 in ScanRegsLow, which carries the
    // left offset.
    EXPECT_EQ(ListValue(p.writes.lineWindow, 0xB4, 2), 0u);
    EXPECT_EQ(ListValue(p.writes.lineWindow, 0xB6, 2), m.programmedPixels);

    std::vector<std::pair<uint16_t, uint32_t>> stores = {{0x19C, 2}, {0x16B, 0}, {0x16C, 3},
                                                         {0x1F8, 0}, {0x1F9, 0}, {0x1FA, 0x18},
                                                         {0x1F4, 0}, {0x1F5, 0}};
    // Appends a value as consecutive registers, low byte first. The line length 2577 is 0x0A11, so
    // 0x1F6 gets 0x11 and 0x1F7 gets 0x0A. The calls below must stay in sending order.
    auto expectValue = [&](uint16_t first, int count, uint32_t value) {
        for (int i = 0; i < count; ++i) {
            stores.emplace_back(first + i, (value >> (8 * i)) & 0xFF);
        }
    };
    expectValue(0x1F6, 2, 2568 + 9);
    expectValue(0x1FB, 3, 2 * m.programmedPixels);
    expectValue(0x169, 2, m.programmedPixels);
    expectValue(0x19A, 2, m.programmedPixels);
    expectValue(0x1B0, 2, m.programmedPixels);
    expectValue(0x1B9, 2, m.programmedPixels - 1);
    expectValue(0x1CE, 1, 0);
    expectValue(0x16D, 3, m.lineStoreBase);
    // In this direct write the eleven pointers share the end of the first store even for a colour
    // scan. The addresses spread by colour appear only in ScanRegsHigh, as
    // LineStoresSeparateTheColoursOfALine shows.
    for (uint16_t i = 0; i < 11; ++i) {
        expectValue(0x170 + 3 * i, 3, m.lineStoreBase + 2 * m.programmedPixels);
    }
    expectValue(0x19E, 3, m.lineStoreBase);
    expectValue(0x1A1, 3, m.lineStore1);
    expectValue(0x1A4, 3, m.lineStore2);
    expectValue(0x1A7, 3, m.lineStoreBase - 1 + 2 * m.programmedPixels);
    expectValue(0x1AA, 3, m.lineStore1 - 1 + 2 * m.programmedPixels);
    expectValue(0x1AD, 3, m.lineStore2 - 1 + 2 * m.programmedPixels);
    // Checks the expectation itself before comparing: 8 single registers, 17 for sizes and the
    // first pointer, 33 for the eleven pointers and 18 for the store starts and ends.
    ASSERT_EQ(stores.size(), 76u);
    std::vector<std::pair<uint16_t, uint32_t>> gotStores;
    for (auto [reg, value] : Pairs(p.writes.lineStores))
        gotStores.emplace_back(reg, value);
    EXPECT_EQ(gotStores, stores);

    std::vector<std::pair<uint16_t, uint32_t>> stores2;
    // The last register is included, so 0x260 to 0x26F adds 16 entries.
    auto zero2 = [&](uint16_t first, uint16_t last) {
        for (uint16_t reg = first; reg <= last; ++reg)
            stores2.emplace_back(reg, 0);
    };
    auto value2 = [&](uint16_t first, uint32_t value) {
        for (int i = 0; i < 3; ++i)
            stores2.emplace_back(first + i, (value >> (8 * i)) & 0xFF);
    };
    zero2(0x260, 0x26F);
    // The three nonzero values are 2, 4 and 6 times the programmed width, here 5168, 10336 and
    // 15504. They sit 12 registers apart with zeros between them.
    value2(0x270, 2 * m.programmedPixels);
    zero2(0x273, 0x27B);
    value2(0x27C, 4 * m.programmedPixels);
    zero2(0x27F, 0x287);
    value2(0x288, 6 * m.programmedPixels);
    zero2(0x28B, 0x293);
    // Registers 0x294 to 0x2AF are not part of this write, so the zeros continue after a gap.
    zero2(0x2B0, 0x2CF);
    ASSERT_EQ(stores2.size(), 84u);
    std::vector<std::pair<uint16_t, uint32_t>> gotStores2;
    for (auto [reg, value] : Pairs(p.writes.lineStores2))
        gotStores2.emplace_back(reg, value);
    EXPECT_EQ(gotStores2, stores2);
}

// Register 0x16C is 1 for grey and 3 for colour, and 0xDE in the low list changes with it.
// Planning colour after grey on one context shows that 0xDE is set anew each time.
TEST_F(ScanRegisters, GreyScanSelectsOneLineStoreChannel) {
    const test::Planned p = Plan(context, ScanRecord(600, 600, false, 16), PassKind::ScanPass);
    EXPECT_EQ(p.writes.lineStores.Get(0x16C), 1);
    EXPECT_EQ(context.ScanRegsLow.Get(0xDE), 6);
    const test::Planned q = Plan(context, ScanRecord(600, 600, true, 16), PassKind::ScanPass);
    EXPECT_EQ(q.writes.lineStores.Get(0x16C), 3);
    EXPECT_EQ(context.ScanRegsLow.Get(0xDE), 7);
}

struct PatternCase {
    uint16_t hwXRes;
    uint32_t r1E4;
};

// Each pattern is kept as a 32-bit shadow value and then takes one of two routes: 0x82, 0x1D4,
// 0x1EC and 0x1F0 into the scan lists, the remaining four into the first direct write.
class TimingPatterns : public ScanRegisters, public testing::WithParamInterface<PatternCase> {};

TEST_P(TimingPatterns, DefaultsGoToShadowListsAndFirstWrite) {
    const PatternCase& c = GetParam();
    ScanSettings s = ScanRecord(300, 300, false, 8);
    s.hwXRes = c.hwXRes;
    const test::Planned p = Plan(context, s, PassKind::ScanPass);
    EXPECT_EQ(context.shadow.r82, 0x000FFF00u);
    EXPECT_EQ(context.shadow.r1EC, 0x0FFF0000u);
    EXPECT_EQ(context.shadow.r1F0, 0u);
    EXPECT_EQ(context.shadow.r1D4, 0x003FFC00u);
    EXPECT_EQ(context.shadow.r1D8, 0u);
    EXPECT_EQ(context.shadow.r1DC, 0x07C07FFFu);
    EXPECT_EQ(context.shadow.r1E4, c.r1E4);
    EXPECT_EQ(context.shadow.r1E8, 0x00078000u);
    EXPECT_EQ(ListValue(context.ScanRegsLow, 0x82, 4), 0x000FFF00u);
    EXPECT_EQ(ListValue(context.ScanRegsHigh, 0x1EC, 4), 0x0FFF0000u);
    EXPECT_EQ(ListValue(context.ScanRegsHigh, 0x1F0, 4), 0u);
    EXPECT_EQ(ListValue(context.ScanRegsHigh, 0x1D4, 4), 0x003FFC00u);
    EXPECT_EQ(ListValue(p.writes.timingPatterns, 0x1DC, 4), 0x07C07FFFu);
    EXPECT_EQ(ListValue(p.writes.timingPatterns, 0x1E4, 4), c.r1E4);
    EXPECT_EQ(ListValue(p.writes.timingPatterns, 0x1E8, 4), 0x00078000u);
}

// Only the pattern at 0x1E4 depends on the resolution here, and it is 0 at 1200 alone; 150 shares
// the value of 300.
INSTANTIATE_TEST_SUITE_P(Table, TimingPatterns,
                         testing::Values(PatternCase{300, 0xFFF00000}, PatternCase{150, 0xFFF00000},
                                         PatternCase{600, 0xFFF00000}, PatternCase{1200, 0}));

TEST_F(ScanRegisters, OverridesReplaceTheirPatternsOnly) {
    ScanRegisterInputs inputs;
    inputs.overrides[static_cast<size_t>(TimingPattern::r1E4)] = 255;
    // A negative override counts as a real value: -1 is sent as 0xFFFFFFFF and does not mean that
    // the default stays.
    inputs.overrides[static_cast<size_t>(TimingPattern::r82)] = -1;
    inputs.overrides[static_cast<size_t>(TimingPattern::r1D4)] = 0x01020304;
    const test::Planned p =
        Plan(context, ScanRecord(300, 300, false, 8), PassKind::ScanPass, inputs);
    const std::vector<std::pair<uint16_t, uint8_t>> first = Pairs(p.writes.timingPatterns);
    // Entries 0 to 7 belong to 0x1D8 and 0x1DC, so the pattern at 0x1E4 begins at index 8. The
    // value 255 must fill all four registers, low byte first, so the upper bytes are explicit
    // zeros.
    EXPECT_EQ(first[8], (std::pair<uint16_t, uint8_t>{0x1E4, 0xFF}));
    EXPECT_EQ(first[9], (std::pair<uint16_t, uint8_t>{0x1E5, 0x00}));
    EXPECT_EQ(first[10], (std::pair<uint16_t, uint8_t>{0x1E6, 0x00}));
    EXPECT_EQ(first[11], (std::pair<uint16_t, uint8_t>{0x1E7, 0x00}));
    EXPECT_EQ(ListValue(context.ScanRegsLow, 0x82, 4), 0xFFFFFFFFu);
    EXPECT_EQ(ListValue(context.ScanRegsHigh, 0x1D4, 4), 0x01020304u);
    // The last two checks cover patterns without an override, one for each route, which must keep
    // their defaults.
    EXPECT_EQ(ListValue(context.ScanRegsHigh, 0x1EC, 4), 0x0FFF0000u);
    EXPECT_EQ(ListValue(p.writes.timingPatterns, 0x1DC, 4), 0x07C07FFFu);
}

// The r160 words are stored high byte first, the reverse of the other multi-byte values tested
// here. The test sets only r160[1] and r168, so the 0x12 and 0x06 at 0x164 and 0x165 do not come
// from it.
TEST_F(ScanRegisters, ShadowValuesOfThePowerOnImageReachTheHighList) {
    context.shadow.r160[1] = 0x1234;
    context.shadow.r168 = 0xC8;
    Plan(context, ScanRecord(300, 300, false, 8), PassKind::ScanPass);
    const RegisterList& high = context.ScanRegsHigh;
    EXPECT_EQ(high.Get(0x160), 0x00);
    EXPECT_EQ(high.Get(0x161), 0x00);
    EXPECT_EQ(high.Get(0x162), 0x12);  // high byte first
    EXPECT_EQ(high.Get(0x163), 0x34);
    EXPECT_EQ(high.Get(0x164), 0x12);
    EXPECT_EQ(high.Get(0x165), 0x06);
    EXPECT_EQ(high.Get(0x168), 0xC8);
}

// bitsPerPixel counts all colours together, so 48 is three samples of 16 bits and 24 is three of
// 8.
struct FormatCase {
    bool colour;
    uint8_t bitsPerPixel;
    uint8_t f5;  // from 0xFF before
};

class DataFormat : public ScanRegisters, public testing::WithParamInterface<FormatCase> {};

TEST_P(DataFormat, Register0xF5) {
    const FormatCase& c = GetParam();
    ScanSettings s = ScanRecord(300, 300, c.colour, 8);
    s.hwBitsPerPixel = c.bitsPerPixel;
    // Starting from all ones shows which bits the plan has to clear; from zero, a missing clear
    // would go unnoticed.
    context.ScanRegsLow.Set(0xF5, 0xFF);
    Plan(context, s, PassKind::ScanPass);
    EXPECT_EQ(context.ScanRegsLow.Get(0xF5), c.f5);
}

// Bit 0 marks grey, bit 1 marks 16-bit samples and bit 2 marks one bit per pixel, while bits 4 and
// 5 are cleared in each row. Grey at 16 bits thus gives 0xC8 + 1 + 2 = 0xCB.
INSTANTIATE_TEST_SUITE_P(Table, DataFormat,
                         testing::Values(FormatCase{true, 48, 0xCA}, FormatCase{true, 24, 0xC8},
                                         FormatCase{false, 16, 0xCB}, FormatCase{false, 8, 0xC9},
                                         FormatCase{false, 1, 0xCD}));

// dummyLine acts as a switch in the checked registers: 2 and 3 both give 1 in 0x58 and 0x5E, and 0
// gives 0 and 0xFF.
struct FixedCase {
    PassKind pass;
    uint8_t dummyLine;
    uint8_t lampOn;
};

class FixedValues : public ScanRegisters, public testing::WithParamInterface<FixedCase> {};

TEST_P(FixedValues, EveryPassSetsThem) {
    const FixedCase& c = GetParam();
    ScanSettings s = ScanRecord(600, 600, true, 16);
    s.dummyLine = c.dummyLine;
    s.lampOn = c.lampOn;
    s.hwLeft = 40;
    // A nonzero value planted beforehand proves that the plan writes the 0 expected in 0xCB, and
    // that it is not simply left over from the setup.
    context.ScanRegsLow.Set(0xCB, 9);
    const test::Planned p = Plan(context, s, c.pass);
    const RegisterList& low = context.ScanRegsLow;
    EXPECT_EQ(low.Get(0x58), c.dummyLine ? 1 : 0);
    EXPECT_EQ(low.Get(0x5E), c.dummyLine ? 1 : 0xFF);
    EXPECT_EQ(p.settings.reg90Value, c.lampOn ? 0xFFu : 0u);
    EXPECT_EQ(low.Get(0x90), c.lampOn ? 0xFF : 0);
    EXPECT_EQ(low.Get(0x91), 0);
    EXPECT_EQ(low.Get(0x94), 0x30);  // 0x31 with the power-save timer off
    // The lamp changes only bit 0x20 of this register; the 0x09 beneath it is the same in both
    // cases.
    EXPECT_EQ(low.Get(0x96), c.lampOn ? 0x29 : 0x09);
    EXPECT_EQ(low.Get(0xDF), 0x17);
    EXPECT_EQ(low.Get(0xFF), 0xFC);
    const uint8_t fixed[][2] = {{0xCC, 0x19}, {0xCD, 0}, {0xCE, 0},    {0xCF, 0}, {0xD0, 2},
                                {0xD8, 0},    {0xD9, 0}, {0xDA, 0x55}, {0xDB, 0}, {0xDC, 0},
                                {0xC9, 0},    {0xCA, 0}, {0xCB, 0}};
    for (auto [reg, value] : fixed)
        EXPECT_EQ(low.Get(reg), value) << std::hex << int(reg);
    // The start pixel is the left edge plus the offset for the resolution, 114 at 600 as in the
    // layout table.
    EXPECT_EQ(ListValue(low, 0xB4, 2), 40u + 114);
    EXPECT_EQ(context.ScanRegsHigh.Get(0x19D), 1);
    EXPECT_EQ(context.ScanRegsHigh.Get(0x1CD), 0);
    for (size_t i = 0; i < context.ScanRegsHigh2.pairCount(); ++i) {
        // The list stores number and value alternately, so the odd positions are the values; each
        // of them must be 0.
        EXPECT_EQ(context.ScanRegsHigh2.bytes()[2 * i + 1], 0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FixedValues,
                         testing::Values(FixedCase{PassKind::ScanPass, 0, 1},
                                         FixedCase{PassKind::ScanPass, 3, 1},
                                         FixedCase{PassKind::ShadingPass, 2, 0},
                                         FixedCase{PassKind::FrontEndPass, 0, 0}));

}  // namespace
}  // namespace s120
