// Line period, dummy lines, step type and speed, motor profile and feed; the prescaler, the
// speed curves and the acceleration pad.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "device/motor_profile.h"
#include "device/scan_ramps.h"
#include "scan_context_fixture.h"
#include "setup/motor_speed.h"

namespace s120 {
namespace {

using test::ListValue;
using test::ScanRecord;

// Pins the motor side of a scan to exact numbers, from line period to ramp bytes. Configure first
// lets PlanScanRegisters fill the register lists; PlanMotorSpeed then reads them back, adds dummy
// lines until the data rate suits the bus, and leaves its results both in the ScanSettings and in
// ScanRegsLow. BuildScanRamps works from those two, so it must follow a successful configuration.
// The drive strength and refusal tests skip PlanScanRegisters and set the registers by hand, and
// the prescaler, curve and pad functions are also called alone with a one-register list or a plain
// array.
constexpr uint32_t kFastBus = 8192;
constexpr uint32_t kSlowBus = 850;

// Common inputs for a given bus rate, which is in KB/s like dataRate; tests change further fields
// on the returned copy. The origin of 246 and the 62 start steps reappear in the expected feeds,
// for example 246 - 2 = 244 for a 300 dpi scan.
MotorSpeedInputs Bus(uint32_t rate) {
    MotorSpeedInputs in;
    in.transferRate = rate;
    in.clockPeriodNs = 400;
    in.originLines = 246;
    in.scanStartSteps = 62;
    return in;
}

class MotorSpeed : public testing::Test {
  protected:
    void SetUp() override {
        test::PrepareRegisterLists(context);
        context.ScanRegsLow.Set(0xB2, 0x21);
    }

    // The scan's registers, then its motor values.
    MotorSpeedResult Configure(ScanSettings& s, PassKind pass, const MotorSpeedInputs& in) {
        ScanRegisterInputs registerInputs;
        registerInputs.scanYRes = s.hwYRes;  // shading follows the scan it is for
        // This must come first: it writes the registers from which the line period is worked out,
        // and it clears 0xCB, while s.dummyLine keeps its old count.
        PlanScanRegisters(s, pass, registerInputs, context.shadow,
                          {context.ScanRegsLow, context.ScanRegsHigh, context.ScanRegsHigh2});
        return PlanMotorSpeed(s, pass, in, context.ScanRegsLow);
    }

    ScannerContext context;
};

TEST_F(MotorSpeed, Colour300OnTheFastBus) {
    ScanSettings s = ScanRecord(300, 300, true, 16);
    ASSERT_EQ(s.hwPixels, 2568);
    const MotorSpeedResult r = Configure(s, PassKind::ScanPass, Bus(kFastBus));
    ASSERT_EQ(r.status, kTransportOk);
    const RegisterList& low = context.ScanRegsLow;
    EXPECT_EQ(s.linePeriod, 8529u);
    // One line is 2568 pixels x 3 colours x 2 bytes = 15408 bytes in 8529 x 400 ns = 3.41 ms,
    // which is 4410 KB/s with 1024 bytes to the KB. That is below the bus rate of 8192, so no
    // dummy line is needed.
    EXPECT_EQ(r.dataRate, 4410u);
    EXPECT_EQ(s.dummyLine, 0);
    EXPECT_EQ(low.Get(0xCB), 0);
    EXPECT_EQ(low.Get(0x96) & 0x06, 0x06);  // t = 4264
    EXPECT_EQ(s.stepType, 1);
    // Steps per line are 600 / hwYRes x stepType, here 600 / 300 x 1 = 2.
    EXPECT_EQ(s.stepRatio, 2.0f);
    EXPECT_EQ(s.stepDivider, 1);
    EXPECT_EQ(low.Get(0xF6) & 0x07, 0);
    EXPECT_EQ(s.motorStepTime, 4263u);
    EXPECT_EQ(ListValue(low, 0xFD, 2), 4263u);
    EXPECT_EQ(s.accStartStepTime, 4800u);
    EXPECT_EQ(s.gTableChoice, 2);
    EXPECT_EQ(ListValue(low, 0xE6, 2), 40u);
    EXPECT_EQ(ListValue(low, 0xE8, 2), 40u);
    EXPECT_EQ(ListValue(low, 0xE0, 2), 70u);
    EXPECT_EQ(low.Get(0xE5), 20);
    EXPECT_EQ(low.Get(0xEA), 0x2C);
    EXPECT_EQ(low.Get(0xEB), 0x01);
    EXPECT_EQ(ListValue(low, 0xEC, 2), 70u);
    EXPECT_EQ(low.Get(0xEF), 20);
    EXPECT_EQ(low.Get(0xF3), 0x0C);
    EXPECT_EQ(low.Get(0x9D), 63);
    EXPECT_EQ(low.Get(0xA6), 0x51);
    EXPECT_EQ(r.maxReadChunk, 0x80000u);
}

TEST_F(MotorSpeed, Colour300OnTheSlowBusAddsFiveDummyLines) {
    ScanSettings s = ScanRecord(300, 300, true, 16);
    const MotorSpeedResult r = Configure(s, PassKind::ScanPass, Bus(kSlowBus));
    ASSERT_EQ(r.status, kTransportOk);
    const RegisterList& low = context.ScanRegsLow;
    // Each dummy line adds another 8529 clocks to the period. Four would leave 4410 / 5 = 882
    // KB/s, still above 850; five give 4410 / 6 = 735.
    EXPECT_EQ(s.dummyLine, 5);
    EXPECT_EQ(low.Get(0xCB), 5);
    EXPECT_EQ(low.Get(0x58), 1);
    EXPECT_EQ(low.Get(0x5E), 1);
    EXPECT_EQ(s.linePeriod, 51174u);
    EXPECT_EQ(r.dataRate, 735u);
    // On the slow bus a 300-dpi colour scan moves in the finer step type.
    EXPECT_EQ(s.stepType, 2);
    EXPECT_EQ(s.stepRatio, 4.0f);
    EXPECT_EQ(ListValue(low, 0xE6, 2), 80u);
}

TEST_F(MotorSpeed, Colour1200OnTheSlowBusNeedsThePrescaler) {
    ScanSettings s = ScanRecord(1200, 1200, true, 16);
    MotorSpeedResult r = Configure(s, PassKind::ScanPass, Bus(kFastBus));
    ASSERT_EQ(r.status, kTransportOk);
    EXPECT_EQ(s.linePeriod, 36129u);
    EXPECT_EQ(r.dataRate, 4145u);

    ScanSettings slow = ScanRecord(1200, 1200, true, 16);
    r = Configure(slow, PassKind::ScanPass, Bus(kSlowBus));
    ASSERT_EQ(r.status, kTransportOk);
    RegisterList& low = context.ScanRegsLow;
    // 4145 / 4 = 1036 is above 850 and 4145 / 5 = 829 is below it, so the count stops at four and
    // the period is 5 x 36129.
    EXPECT_EQ(slow.dummyLine, 4);
    EXPECT_EQ(slow.linePeriod, 180645u);
    EXPECT_EQ(r.dataRate, 829u);
    EXPECT_EQ(slow.stepType, 2);
    EXPECT_EQ(slow.stepRatio, 1.0f);
    // At one step per line the step time is the whole period. 180645 clocks are more than 4 x
    // 32700, so code 2 divides by 8, which gives 22580.
    EXPECT_EQ(low.Get(0xF6) & 0x07, 2);
    EXPECT_EQ(slow.stepDivider, 8);
    EXPECT_EQ(slow.motorStepTime, 22580u);
    EXPECT_EQ(slow.accStartStepTime, 22580u);

    // The ramp sum, back in clocks, plus the pad in sixteenths ends on a line boundary of the
    // line period taken as 16 bits.
    const ScanRamps ramps = BuildScanRamps(slow, low);
    ASSERT_EQ(ramps.status, kTransportOk);
    EXPECT_EQ((low.Get(0xF6) >> 4) & 0x03, 1);
    const uint32_t l = 180645 % 65536;
    ASSERT_EQ(l, 49573u);
    // The shift by 3 undoes the divider of 8. The pad is rounded down to whole units of 16 clocks,
    // so the total may miss the boundary by up to 15 clocks but must not pass it.
    const uint32_t clocks = (ramps.accelerationSum << 3) % l + 16u * ramps.accelerationPad;
    EXPECT_LE(clocks, l);
    EXPECT_GT(clocks + 16, l);
    EXPECT_EQ(ListValue(low, 0xAE, 2), ramps.accelerationPad);
}

TEST_F(MotorSpeed, ShadingPassAddsAtMostTwoDummyLines) {
    ScanSettings s = ScanRecord(1200, 1200, true, 16);
    // A shading pass of this length stops at two dummy lines even though the rate is still above
    // the bus rate.
    s.hwLines = 48;
    const MotorSpeedResult r = Configure(s, PassKind::ShadingPass, Bus(kSlowBus));
    ASSERT_EQ(r.status, kTransportOk);
    EXPECT_EQ(s.dummyLine, 2);
    EXPECT_GT(r.dataRate, kSlowBus);

    // Fewer than ten lines: the limit of a scan applies.
    ScanSettings few = ScanRecord(1200, 1200, true, 16);
    few.hwLines = 9;
    Configure(few, PassKind::ShadingPass, Bus(kSlowBus));
    EXPECT_EQ(few.dummyLine, 4);
}

TEST_F(MotorSpeed, DummyLinesStopAtTwelve) {
    ScanSettings s = ScanRecord(1200, 1200, true, 16);
    // No permitted count reaches 100 KB/s: even 4145 / 13 is 318, so the limit ends the loop.
    MotorSpeedInputs in = Bus(100);
    const MotorSpeedResult r = Configure(s, PassKind::ScanPass, in);
    ASSERT_EQ(r.status, kTransportOk);
    EXPECT_EQ(s.dummyLine, 12);
    EXPECT_EQ(context.ScanRegsLow.Get(0xCB), 12);
    EXPECT_EQ(r.maxReadChunk, 0x8000u);  // below 500 KB/s: small reads
}

TEST_F(MotorSpeed, ASecondConfigurationStartsFromTheKeptDummyLines) {
    ScanSettings s = ScanRecord(300, 300, true, 16);
    Configure(s, PassKind::ScanPass, Bus(kSlowBus));
    ASSERT_EQ(s.dummyLine, 5);
    // The register computation clears 0xCB, so the loop counts on from 5.
    Configure(s, PassKind::ScanPass, Bus(kSlowBus));
    // With 0xCB at 0 the rate starts at 4410 again, so one more line is added to the kept 5. Six
    // give 4410 / 7 = 630, below 850, and the loop ends.
    EXPECT_EQ(s.dummyLine, 6);
    EXPECT_EQ(context.ScanRegsLow.Get(0xCB), 6);
}

struct ProfileCase {
    const char* name;
    PassKind pass;
    uint16_t hwYRes;
    uint16_t hwLines;
    uint8_t stationary;
    uint8_t gTableChoice;
    uint16_t e6;  // 40 x step type, 0 for shading
};

class ProfileChoice : public MotorSpeed, public testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileChoice, RowAndMotorRegisters) {
    const ProfileCase& c = GetParam();
    ScanSettings s = ScanRecord(300, c.hwYRes, false, 8);
    s.hwLines = c.hwLines;
    s.stationary = c.stationary;
    ASSERT_EQ(Configure(s, c.pass, Bus(kFastBus)).status, kTransportOk);
    const RegisterList& low = context.ScanRegsLow;
    EXPECT_EQ(s.gTableChoice, c.gTableChoice);
    // The expected values come from the table itself, so this checks the chosen row and the
    // register each column goes to, not the row's contents.
    const MotorProfileRow& row = MotorProfile[c.gTableChoice];
    EXPECT_EQ(ListValue(low, 0xE0, 2), row[0]);
    EXPECT_EQ(low.Get(0xE5), row[1]);
    EXPECT_EQ(ListValue(low, 0xEC, 2), row[2]);
    EXPECT_EQ(low.Get(0xEF), row[3]);
    EXPECT_EQ(ListValue(low, 0xE6, 2), c.e6);
    EXPECT_EQ(ListValue(low, 0xE8, 2), c.e6);
    // Bit 0 follows the stationary flag, not the row: ShortWhite shares row 8 but moves, so its
    // bit stays set.
    EXPECT_EQ(low.Get(0xA6) & 0x01, c.stationary ? 0 : 1);
    EXPECT_EQ(low.Get(0xA6) & 0xFC, 0x50);
}

// Row 8 is chosen for a stationary pass of each kind and for a shading pass of 9 lines, while one
// of 12 lines takes row 3. For a moving scan the resolution decides: 300 dpi takes row 2, 600 dpi
// row 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileChoice,
    testing::Values(ProfileCase{"Scan300", PassKind::ScanPass, 300, 100, 0, 2, 40},
                    ProfileCase{"Scan150", PassKind::ScanPass, 150, 100, 0, 2, 40},
                    ProfileCase{"Scan600", PassKind::ScanPass, 600, 100, 0, 0, 80},
                    ProfileCase{"Scan1200", PassKind::ScanPass, 1200, 100, 0, 0, 80},
                    ProfileCase{"ScanStationary", PassKind::ScanPass, 300, 100, 1, 8, 40},
                    ProfileCase{"White", PassKind::ShadingPass, 300, 12, 0, 3, 0},
                    ProfileCase{"ShortWhite", PassKind::ShadingPass, 300, 9, 0, 8, 0},
                    ProfileCase{"Dark", PassKind::ShadingPass, 300, 90, 1, 8, 0},
                    ProfileCase{"FrontEnd", PassKind::FrontEndPass, 300, 20, 0, 4, 40},
                    ProfileCase{"FrontEndStationary", PassKind::FrontEndPass, 600, 20, 1, 8, 80}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

struct DriveCase {
    uint16_t hwYRes;
    uint32_t exposureRegister;  // sets the line period through 0xB0-0xB1
    uint8_t driveBits;
};

class DriveStrength : public testing::TestWithParam<DriveCase> {};

TEST_P(DriveStrength, Register0x96ByTheTimePerStep) {
    const DriveCase& c = GetParam();
    ScannerContext context;
    test::PrepareRegisterLists(context);
    RegisterList& low = context.ScanRegsLow;
    ScanSettings s = ScanRecord(300, c.hwYRes, false, 8);
    low.SetLittleEndian(0xB0, c.exposureRegister, 2);
    // With 0xB2 and 0xB3 at zero the fixed part of a grey line is 0 + 3 x 1 + 4 = 7 clocks, hence
    // the 7 taken off in the table.
    low.Set(0xB2, 0);
    low.Set(0xB3, 0);
    low.Set(0xD9, 0);
    low.Set(0xF5, 0x01);  // grey: one exposure per line
    low.Set(0x96, 0xF9);  // other bits must survive
    // A bus fast enough for any line period: no dummy lines.
    ASSERT_EQ(PlanMotorSpeed(s, PassKind::ScanPass, Bus(1u << 30), low).status, kTransportOk);
    // line period = exposure + 7; t = period / (600 / hwYRes)
    EXPECT_EQ(low.Get(0x96), 0xF9 | c.driveBits);
}

// Each pair sits on the two sides of a limit: 4000, 1800 and 700 clocks per step. The division
// drops the remainder, so 3601 / 2 counts as 1800 and still gets 0x04.
INSTANTIATE_TEST_SUITE_P(Table, DriveStrength,
                         testing::Values(DriveCase{600, 4001 - 7, 0x06},  // t 4001
                                         DriveCase{600, 4000 - 7, 0x02},  // t 4000
                                         DriveCase{300, 3602 - 7, 0x02},  // t 1801
                                         DriveCase{300, 3601 - 7, 0x04},  // t 1800
                                         DriveCase{600, 701 - 7, 0x04},
                                         DriveCase{600, 700 - 7, 0x00}));

struct FeedCase {
    const char* name;
    PassKind pass;
    uint16_t hwYRes;
    uint16_t hwTop;
    uint16_t hwLines;
    uint8_t stationary;
    uint32_t carriagePosition;
    // A finished pre-move changes the feed only if the scan configuration is active as well.
    bool scanConfigActive, preMoveDone;
    // expected
    uint32_t pad, travel;
};

class Feed : public MotorSpeed, public testing::WithParamInterface<FeedCase> {};

TEST_P(Feed, PadAndTravel) {
    const FeedCase& c = GetParam();
    ScanSettings s = ScanRecord(300, c.hwYRes, false, 8);
    s.hwTop = c.hwTop;
    s.hwLines = c.hwLines;
    s.stationary = c.stationary;
    MotorSpeedInputs in = Bus(kFastBus);
    in.carriagePosition = c.carriagePosition;
    in.scanConfigActive = c.scanConfigActive;
    in.preMoveDone = c.preMoveDone;
    ASSERT_EQ(Configure(s, c.pass, in).status, kTransportOk);
    const RegisterList& low = context.ScanRegsLow;
    // The pad is split, low byte in 0xEE and high byte in 0x8A: Scan300Top600 expects 1374, stored
    // as 0x5E and 0x05.
    EXPECT_EQ(low.Get(0xEE) | low.Get(0x8A) << 8, static_cast<int>(c.pad));
    // Travel covers the approach d, the lines plus three, and eight more steps: for Scan300Top0
    // that is 244 + 103 x 2 + 8 = 458. With the carriage beyond the origin, or after a pre-move,
    // the pad is 0 and the 70 steps of the ramp take the place of d.
    EXPECT_EQ(ListValue(low, 0xF0, 3), c.travel);
    EXPECT_EQ(ListValue(low, 0xE2, 3), 0u);
}

// u = steps per line: 2 at 300 dpi, 1 at 600 (step type 2 from 600 on: u = 2 there too).
INSTANTIATE_TEST_SUITE_P(
    Table, Feed,
    testing::Values(
        // Scan: c = 246 - carriage - u; d = top x u + c x stepType; pad = d - 70.
        FeedCase{"Scan300Top0", PassKind::ScanPass, 300, 0, 100, 0, 0, false, false, 244 - 70,
                 244 + 103 * 2 + 8},
        FeedCase{"Scan300Top600", PassKind::ScanPass, 300, 600, 100, 0, 0, false, false,
                 1200 + 244 - 70, 1200 + 244 + 103 * 2 + 8},
        FeedCase{"Scan300CarriageAhead", PassKind::ScanPass, 300, 10, 50, 0, 40, false, false,
                 20 + 204 - 70, 20 + 204 + 53 * 2 + 8},
        FeedCase{"Scan300CarriageBeyondOrigin", PassKind::ScanPass, 300, 0, 50, 0, 400, false,
                 false, 0, 70 + 53 * 2 + 8},
        // 600 dpi: step type 2, u = 2: d = 2 x top + 2 x (246 - 2).
        FeedCase{"Scan600", PassKind::ScanPass, 600, 100, 100, 0, 0, false, false, 200 + 488 - 70,
                 200 + 488 + 103 * 2 + 8},
        FeedCase{"Scan600AfterPreMove", PassKind::ScanPass, 600, 1200, 100, 0, 0, true, true, 0,
                 70 + 103 * 2 + 8},
        FeedCase{"PreMoveOutsideTheScanConfiguration", PassKind::ScanPass, 600, 10, 100, 0, 0,
                 false, true, 20 + 488 - 70, 20 + 488 + 103 * 2 + 8},
        // Shading white reference: the carriage goes to the strip, (62 + 30) x stepType.
        FeedCase{"White300", PassKind::ShadingPass, 300, 0, 12, 0, 0, false, false, 92 - 70,
                 92 + 15 * 2 + 8},
        FeedCase{"White600", PassKind::ShadingPass, 600, 0, 24, 0, 0, false, false, 184 - 70,
                 184 + 27 * 2 + 8},
        // Stationary: c = firstLine, a single-step profile.
        FeedCase{"Dark300", PassKind::ShadingPass, 300, 0, 90, 1, 0, false, false, 0,
                 1 + 93 * 2 + 8},
        // Front end: c = 70 + 16 / u.
        FeedCase{"FrontEnd300", PassKind::FrontEndPass, 300, 5, 20, 0, 0, false, false,
                 10 + 78 - 70, 10 + 78 + 23 * 2 + 8}),
    [](const testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

TEST(StepPrescaler, CodesAndDividers) {
    // PrescaleStepTime picks the smallest divider that brings the value under 32700; only an
    // undivided 32700 still passes as it is. The dividers are 1, 4, 8 and on by doubling to 256,
    // so code 2 starts at 4 x 32700 = 130800 and nothing fits from 256 x 32700 = 8371200 on.
    struct Case {
        uint64_t value;
        uint8_t code;
        uint32_t divider;
        bool fits;
    };
    const Case cases[] = {{0, 0, 1, true},         {32700, 0, 1, true},
                          {32701, 1, 4, true},     {130799, 1, 4, true},
                          {130800, 2, 8, true},    {4185599, 6, 128, true},
                          {4185600, 7, 256, true}, {8371199, 7, 256, true},
                          {8371200, 0, 1, false},  {uint64_t{1} << 40, 0, 1, false}};
    for (const Case& c : cases) {
        const Prescale p = PrescaleStepTime(c.value);
        EXPECT_EQ(p.code, c.code) << c.value;
        EXPECT_EQ(p.divider, c.divider) << c.value;
        EXPECT_EQ(p.fits, c.fits) << c.value;

        // Starting from 0xF5 shows that the old code 5 is replaced while the upper bits stay. A
        // value that fits no divider leaves the whole register alone and returns 1.
        RegisterList low{{0xF6, 0xF5}};
        EXPECT_EQ(StepPrescaler(low, c.value), c.divider);
        EXPECT_EQ(low.Get(0xF6), c.fits ? (0xF0 | c.code) : 0xF5) << c.value;
    }
}

// Tables of one or three entries hold the end time throughout. With four, two entries of 60000
// stand at the slow end: first when speeding up from 200 to 100, last when slowing down from 100
// to 200.
TEST(BuildSpeedCurve, ShortTables) {
    std::array<uint16_t, 8> t{};
    EXPECT_EQ(BuildSpeedCurve(t, 3, 100, 200, 3.0f), 600u);
    EXPECT_EQ(std::vector<uint16_t>(t.begin(), t.begin() + 4),
              (std::vector<uint16_t>{200, 200, 200, 0}));
    t = {};
    EXPECT_EQ(BuildSpeedCurve(t, 1, 9000, 300, 0.1f), 300u);
    EXPECT_EQ(t[0], 300);
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(BuildSpeedCurve(t, 0, 9000, 300, 0.1f), 0u);

    t = {};
    EXPECT_EQ(BuildSpeedCurve(t, 4, 100, 200, 3.0f), 100u + 100 + 60000 + 60000);
    EXPECT_EQ(std::vector<uint16_t>(t.begin(), t.begin() + 4),
              (std::vector<uint16_t>{100, 100, 60000, 60000}));
    t = {};
    EXPECT_EQ(BuildSpeedCurve(t, 4, 200, 100, 0.1f), 60000u + 60000 + 100 + 100);
    EXPECT_EQ(std::vector<uint16_t>(t.begin(), t.begin() + 4),
              (std::vector<uint16_t>{60000, 60000, 100, 100}));
}

TEST(BuildSpeedCurve, ScanAccelerationAt300) {
    std::array<uint16_t, 512> t{};
    EXPECT_EQ(BuildSpeedCurve(t, 70, 9600, 4263, 0.1f), 440667u);
    EXPECT_EQ(std::vector<uint16_t>(t.begin(), t.begin() + 6),
              (std::vector<uint16_t>{60000, 60000, 6089, 5837, 5682, 5567}));
    EXPECT_EQ(std::vector<uint16_t>(t.begin() + 66, t.begin() + 71),
              (std::vector<uint16_t>{4271, 4263, 4263, 4263, 0}));
}

// The exponent of 3 keeps the first steps near 4263 and lets the differences grow toward 4800,
// just before the two stopping entries.
TEST(BuildSpeedCurve, ScanDecelerationAt300) {
    std::array<uint16_t, 21> t{};
    BuildSpeedCurve(t, 20, 4263, 4800, 3.0f);
    EXPECT_EQ(
        std::vector<uint16_t>(t.begin(), t.end()),
        (std::vector<uint16_t>{4263, 4263, 4263, 4264, 4266, 4271, 4279, 4291,  4307,  4330, 4358,
                               4394, 4437, 4489, 4551, 4622, 4705, 4800, 60000, 60000, 0}));
}

TEST(BuildSpeedCurve, NeverWritesBeyondItsTable) {
    std::array<uint16_t, 10> storage{};
    storage.fill(7);
    // Seventy entries are asked for but the span has room for eight, so the curve is shortened to
    // fit and still ends at 4263. The two elements behind the span keep the 7 they were filled
    // with.
    const uint32_t sum = BuildSpeedCurve(std::span(storage).first(8), 70, 9600, 4263, 0.1f);
    uint32_t written = 0;
    for (int k = 0; k < 8; ++k)
        written += storage[k];
    EXPECT_EQ(sum, written);
    EXPECT_EQ(storage[0], 60000);
    EXPECT_EQ(storage[7], 4263);
    EXPECT_EQ(storage[8], 7);
    EXPECT_EQ(storage[9], 7);
}

TEST(AccelerationPad, ScanAt300) {
    RegisterList low{{0xF6, 0x00}};
    // The ramp ends 440667 % 8529 = 5688 clocks into a line, so 8529 - 5688 = 2841 are missing to
    // its end.
    EXPECT_EQ(AccelerationPad(low, 8529, 440667), 2841u);
    EXPECT_EQ(low.Get(0xF6), 0x00);
}

TEST(AccelerationPad, DividerFollowsThePrescaler) {
    // code -> first pad divider of 1, 16, 64, 256 that covers 2^(code + 1)
    const uint8_t expectedIndex[8] = {0, 1, 1, 1, 2, 2, 3, 3};
    for (uint8_t code = 0; code < 8; ++code) {
        RegisterList low{{0xF6, static_cast<uint8_t>(0xC0 | code)}};
        const std::optional<uint32_t> pad = AccelerationPad(low, 50000, 1000);
        ASSERT_TRUE(pad.has_value());
        const uint32_t dividers[] = {1, 16, 64, 256};
        // Code 0 means no division; otherwise the sum counts units of 2^(code + 1) clocks. For
        // code 4 that is 32000 clocks, 18000 short of the line, and 18000 / 64 gives a pad of 281.
        const uint32_t sum = code ? 1000u << (code + 1) : 1000u;
        EXPECT_EQ(*pad, (50000 - sum % 50000) / dividers[expectedIndex[code]]) << int(code);
        const uint8_t bits45 = code ? expectedIndex[code] : 0;
        EXPECT_EQ(low.Get(0xF6), 0xC0 | bits45 << 4 | code) << int(code);
    }
}

TEST(AccelerationPad, ZeroLinePeriodHasNoPad) {
    // There is no line boundary to pad to, and a remainder by zero is undefined, so the result is
    // empty.
    RegisterList low{{0xF6, 0x00}};
    EXPECT_FALSE(AccelerationPad(low, 0, 1234).has_value());
}

TEST_F(MotorSpeed, StationaryScanHasSingleEntryRamps) {
    ScanSettings s = ScanRecord(300, 300, true, 16);
    // A stationary pass uses a profile with ramps of one entry. As in BuildSpeedCurve with a count
    // of one, that entry holds the time the ramp ends on: the running step time for tables 0 and
    // 2, the start step time for 1 and 3.
    s.stationary = 1;
    ASSERT_EQ(Configure(s, PassKind::ShadingPass, Bus(kFastBus)).status, kTransportOk);
    const ScanRamps ramps = BuildScanRamps(s, context.ScanRegsLow);
    ASSERT_EQ(ramps.status, kTransportOk);
    EXPECT_EQ(ramps.tables[0][0], s.motorStepTime);
    EXPECT_EQ(ramps.tables[1][0], s.accStartStepTime);
    EXPECT_EQ(ramps.tables[2][0], s.motorStepTime);
    EXPECT_EQ(ramps.tables[3][0], s.accStartStepTime);
    for (const auto& table : ramps.tables) {
        EXPECT_TRUE(std::all_of(table.begin() + 1, table.end(), [](uint16_t v) { return v == 0; }));
    }
}

TEST_F(MotorSpeed, ScanRampsAt300InMemoryOrder) {
    ScanSettings s = ScanRecord(300, 300, true, 16);
    ASSERT_EQ(Configure(s, PassKind::ScanPass, Bus(kFastBus)).status, kTransportOk);
    const ScanRamps ramps = BuildScanRamps(s, context.ScanRegsLow);
    ASSERT_EQ(ramps.status, kTransportOk);
    EXPECT_EQ(ramps.accelerationSum, 440667u);
    EXPECT_EQ(ramps.accelerationPad, 2841);
    EXPECT_EQ(ListValue(context.ScanRegsLow, 0xAE, 2), 2841u);
    const std::array<uint8_t, kScanRampBytes> bytes = ScanRampBytes(ramps);
    // Table 0 from byte 0, table 1 from 1024, each entry low byte first.
    EXPECT_EQ(bytes[0], 0x60);  // 60000
    EXPECT_EQ(bytes[1], 0xEA);
    EXPECT_EQ(bytes[4], 6089 & 0xFF);
    EXPECT_EQ(bytes[5], 6089 >> 8);
    // Each table takes 1024 bytes, room for 512 entries of two bytes, though the deceleration
    // fills only 20. Its entry 17 is 4800, then come two of 60000, and entry 20 is past the end.
    EXPECT_EQ(bytes[1024], 4263 & 0xFF);
    EXPECT_EQ(bytes[1025], 4263 >> 8);
    EXPECT_EQ(bytes[1024 + 2 * 17], 4800 & 0xFF);
    EXPECT_EQ(bytes[1024 + 2 * 20], 0);  // after the last entry
    // The third and fourth tables repeat the ramps with the profile's own lengths.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 2048, bytes.begin() + 2048 + 140),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 140));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 3072, bytes.begin() + 3072 + 40),
              std::vector<uint8_t>(bytes.begin() + 1024, bytes.begin() + 1024 + 40));
    EXPECT_EQ(ScanRampAddress(63), 0xFF400u);
}

struct RefusalCase {
    const char* name;
    void (*prepare)(ScanSettings&, MotorSpeedInputs&, RegisterList&);
};

class MotorRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(MotorRefusals, AreRefusedInsteadOfDividingByZero) {
    ScannerContext context;
    test::PrepareRegisterLists(context);
    RegisterList& low = context.ScanRegsLow;
    ScanSettings s = ScanRecord(300, 300, false, 8);
    low.SetLittleEndian(0xB0, 3200, 2);
    low.Set(0xD9, 0);
    // At this bus rate no dummy line is added, so the values a case puts into 0xCB stand as
    // written.
    MotorSpeedInputs in = Bus(1u << 30);
    GetParam().prepare(s, in, low);
    const MotorSpeedResult r = PlanMotorSpeed(s, PassKind::ScanPass, in, low);
    EXPECT_EQ(r.status, kMotorTimingUnsupported);
    EXPECT_EQ(r.maxReadChunk, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MotorRefusals,
    testing::Values(RefusalCase{"NoClock", [](ScanSettings&, MotorSpeedInputs& in,
                                              RegisterList&) { in.clockPeriodNs = 0; }},
                    RefusalCase{"NoVerticalResolution", [](ScanSettings& s, MotorSpeedInputs&,
                                                           RegisterList&) { s.hwYRes = 0; }},
                    RefusalCase{"LinePeriodOf65536",
                                [](ScanSettings&, MotorSpeedInputs&, RegisterList& low) {
                                    // grey: exposure + B2 + 3 (B3 + 1) + 4 = 65536 / (CB + 1)
                                    low.Set(0xF5, 0x01);
                                    low.Set(0xB2, 0);
                                    low.Set(0xB3, 0);
                                    low.Set(0xCB, 1);
                                    // (32761 + 7) x 2 = 65536, which is 0 in the 16 bits that the
                                    // pad takes of the line period, leaving nothing to divide by.
                                    low.SetLittleEndian(0xB0, 32768 - 7, 2);
                                }},
                    RefusalCase{"StepTimeBeyondTheLargestDivider",
                                [](ScanSettings&, MotorSpeedInputs&, RegisterList& low) {
                                    low.Set(0xF5, 0x00);  // colour: three exposures
                                    low.SetLittleEndian(0xB0, 60000, 2);
                                    low.Set(0xCB, 80);  // period about 14.6 million clocks
                                }},
                    RefusalCase{"StepTimeOfZero",
                                [](ScanSettings& s, MotorSpeedInputs&, RegisterList& low) {
                                    s.hwYRes = 2;  // 600 motor steps per line
                                    low.Set(0xF5, 0x01);
                                    low.SetLittleEndian(0xB0, 0, 2);
                                }},
                    RefusalCase{"FeedBeyondItsRegisters",
                                [](ScanSettings& s, MotorSpeedInputs&, RegisterList&) {
                                    s.hwYRes = 75;  // 8 steps per line
                                    // 8 x 9000 = 72000 steps of approach exceed the 65535 that the
                                    // two pad registers 0xEE and 0x8A can hold.
                                    s.hwTop = 9000;
                                }}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s120
