// The calibration arithmetic on plain numbers: offsets and lamp on-times from two trials, the
// levels taken from a line, whether the lamp lit the strip, the record of a calibration scan, the
// memory-timing choice, the bus class and the store's word order.
#include <gtest/gtest.h>

#include <vector>

#include "calibration/calibration_settings.h"
#include "calibration/lamp_calibration.h"
#include "calibration/lamp_light.h"
#include "calibration/memory_test.h"
#include "calibration/memory_timing_sweep.h"
#include "calibration/offset_calibration.h"
#include "calibration/power_on_calibration.h"

namespace s120 {
namespace {

using Levels = std::array<int32_t, 3>;

struct OffsetCase {
    Levels low, high, offsets;
};

TEST(OffsetsFromTrials, InterpolatesClampsAndRefusesUnusableTrials) {
    const OffsetCase cases[] = {
        {{10, 10, 10}, {30, 30, 30}, {140, 140, 140}},  // 150 + (8 − 10) × 100 / 20
        {{9, 4, 8}, {12, 14, 9}, {117, 190, 150}},     // truncation toward zero: −100/3 → −33
        {{53, 1, 8}, {63, 2, 108}, {-255, 255, 150}},  // −300 and 850 are clamped
        {{0, 10, 10}, {30, 30, 30}, {255, 255, 255}},  // clipped at 0 in one channel
        {{10, 10, 20}, {30, 30, 20}, {255, 255, 255}},  // a level that does not rise
        {{10, 10, 21}, {30, 30, 20}, {255, 255, 255}},  // a level that falls
    };
    for (const OffsetCase& c : cases)
        EXPECT_EQ(OffsetsFromTrials(c.low, c.high), c.offsets) << c.low[0] << " " << c.high[0];
}

TEST(ChannelMeans, AveragesEachChannelOverThePixels) {
    // Three pixels: red 1, 2, 4 → 7 / 3 = 2; green 10 each; blue 255, 0, 0 → 85.
    const std::vector<uint8_t> line = {1, 10, 255, 2, 10, 0, 4, 10, 0, 99, 99, 99};
    EXPECT_EQ(ChannelMeans(line, 3), (Levels{2, 10, 85}));
    EXPECT_EQ(ChannelMeans(line, 0), (Levels{0, 0, 0}));
}

std::vector<uint8_t> Line(uint32_t pixels, const std::vector<std::pair<uint32_t, Levels>>& from) {
    std::vector<uint8_t> line(3 * pixels, 0);
    for (uint32_t p = 0; p < pixels; ++p) {
        Levels value{};
        for (const auto& [start, levels] : from)
            if (p >= start)
                value = levels;
        for (int ch = 0; ch < 3; ++ch)
            line[3 * p + ch] = static_cast<uint8_t>(value[ch]);
    }
    return line;
}

TEST(SegmentMaxima, BrightestFiftyPixelSegmentPerChannel) {
    // Segments at 0 and 50 only: a segment starts while its start is below pixels − 50, so the
    // bright one at 100-149 of a 150-pixel line is not looked at.
    EXPECT_EQ(SegmentMaxima(
                  Line(150, {{0, {10, 20, 30}}, {50, {40, 5, 30}}, {100, {200, 200, 200}}}), 150),
              (Levels{40, 20, 30}));
    // One pixel more and it is.
    EXPECT_EQ(SegmentMaxima(Line(151, {{0, {10, 20, 30}}, {100, {200, 200, 200}}}), 151),
              (Levels{200, 200, 200}));
    // The segment at 50 across a step: (25 × 100 + 25 × 51) / 50 = 75 (75.5 truncated).
    EXPECT_EQ(
        SegmentMaxima(Line(200, {{0, {0, 0, 0}}, {50, {100, 100, 100}}, {75, {51, 51, 51}}}), 200),
        (Levels{75, 75, 75}));
    EXPECT_EQ(SegmentMaxima(Line(40, {{0, {100, 100, 100}}}), 40), (Levels{0, 0, 0}));
}

struct PwmCase {
    std::array<int32_t, 2> trials;
    Levels low, high;
    std::array<uint16_t, 3> pwm;
};

TEST(PwmsFromTrials, InterpolatesAndFallsBackToTheLimit) {
    const PwmCase cases[] = {
        {{600, 900}, {80, 80, 80}, {130, 130, 130}, {840, 840, 840}},      // 600 + 40 × 300 / 50
        {{600, 900}, {80, 100, 120}, {80, 90, 140}, {20000, 20000, 600}},  // no rise; at target
        {{600, 900}, {130, 0, 70}, {131, 1, 170}, {20000, 20000, 750}},    // below 0; above limit
        {{1200, 1800}, {119, 60, 100}, {121, 180, 140}, {1500, 1500, 1500}},
        {{2400, 3600}, {0, 0, 0}, {7, 7, 7}, {20000, 20000, 20000}},  // 2400 + 120 × 1200 / 7
        {{2400, 3600}, {100, 100, 100}, {124, 124, 124}, {3400, 3400, 3400}},
    };
    for (const PwmCase& c : cases)
        EXPECT_EQ(PwmsFromTrials(c.trials, c.low, c.high), c.pwm) << c.trials[0] << " " << c.low[0];
    // Exactly the limit is kept: 600 + 120 × 19400 / 120.
    EXPECT_EQ(PwmsFromTrials({600, 20000}, {0, 0, 0}, {120, 120, 120})[0], 20000);
}

TEST(TrialsSawLight, AStripAboveBlackOrRisingBeyondNoiseInSomeChannel) {
    const struct {
        Levels dimmer, brighter;
        bool lit;
    } cases[] = {
        {{95, 104, 89}, {138, 151, 129}, true},    // a working lamp
        {{9, 8, 8}, {9, 8, 8}, false},             // never lit: black twice
        {{8, 9, 10}, {10, 8, 12}, false},          // noise and rounding about black
        {{8, 8, 8}, {8, 13, 8}, true},             // one channel above black is enough
        {{5, 5, 5}, {5, 5, 8}, true},              // or one rising beyond noise
        {{255, 255, 255}, {255, 255, 255}, true},  // too bright for the trials
        {{40, 40, 40}, {40, 40, 40}, true},        // not rising, but lit
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrialsSawLight(c.dimmer, c.brighter, kDarkTarget), c.lit)
            << c.dimmer[0] << " " << c.brighter[0] << " " << c.brighter[1];
}

std::vector<uint8_t> Table(std::initializer_list<uint16_t> samples) {
    std::vector<uint8_t> bytes;
    for (uint16_t v : samples)
        bytes.insert(bytes.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    return bytes;
}

TEST(WhiteReferenceSawLight, BrightestWhiteSixteenLevelsAboveBlack) {
    const std::vector<uint8_t> dark = Table({2000, 2561, 2400, 0, 0});  // two entries unfilled
    const auto lit = [&](std::initializer_list<uint16_t> white) {
        return WhiteReferenceSawLight(dark, Table(white), kDarkTarget);
    };
    EXPECT_TRUE(lit({31876, 30000, 29000, 28000, 27000}));
    EXPECT_FALSE(lit({2500, 2606, 2450, 2400, 2300}));  // the lamp never lit
    // Black is the lower of the dark reference's brightest (2561) and level 8 (2048).
    EXPECT_TRUE(lit({100, 100, 100, 100, 2048 + 4096}));
    EXPECT_FALSE(lit({100, 100, 100, 100, 2048 + 4095}));
    EXPECT_FALSE(lit({}));
    // A dark reference below level 8 sets black itself.
    EXPECT_TRUE(WhiteReferenceSawLight(Table({1000}), Table({1000 + 4096}), kDarkTarget));
    EXPECT_FALSE(WhiteReferenceSawLight(Table({1000}), Table({1000 + 4095}), kDarkTarget));
}

TEST(LampTrialPwms, ByCalibrationResolution) {
    EXPECT_EQ(LampTrialPwms(300), (std::array<int32_t, 2>{600, 900}));
    EXPECT_EQ(LampTrialPwms(600), (std::array<int32_t, 2>{1200, 1800}));
    EXPECT_EQ(LampTrialPwms(1200), (std::array<int32_t, 2>{2400, 3600}));
    EXPECT_EQ(LampTrialPwms(150), (std::array<int32_t, 2>{2400, 3600}));
}

TEST(BuildCalibrationSettings, ClearsTheRecordAndSetsTheExposure) {
    struct Case {
        uint16_t yRes;
        uint8_t colourMode;
        uint32_t exposure;
    };
    const Case cases[] = {{150, 4, 2800}, {200, 2, 4000}, {201, 4, 2800},  {300, 2, 3200},
                          {301, 5, 7700}, {600, 2, 5500}, {601, 4, 12000}, {1200, 0, 12000}};
    for (const Case& c : cases) {
        ScanSettings record;
        record.dummyLine = 3;
        record.trialOffset = -7;
        record.stationary = 1;
        record.motorTableSlot = 63;
        BuildCalibrationSettings(record, c.colourMode, 600, c.yRes, 8, 200, 12, 4800, 1);
        EXPECT_EQ(record.exposureTime, c.exposure) << c.yRes << " " << int(c.colourMode);
        EXPECT_EQ(record.hwXRes, 600);
        EXPECT_EQ(record.hwYRes, c.yRes);
        EXPECT_EQ(record.hwLeft, 200);
        EXPECT_EQ(record.hwTop, 12);
        EXPECT_EQ(record.hwPixels, 4800);
        EXPECT_EQ(record.hwLines, 1);
        EXPECT_EQ(record.hwBitsPerPixel, 8);
        EXPECT_EQ(record.hwColourMode, c.colourMode);
        EXPECT_EQ(record.greyChannel, 2);
        EXPECT_EQ(record.lampOn, 1);
        EXPECT_EQ(record.scanMethod, 0);
        EXPECT_EQ(record.dummyLine, 0);
        EXPECT_EQ(record.trialOffset, 0);
        EXPECT_EQ(record.stationary, 0);
        EXPECT_EQ(record.motorTableSlot, 0);
    }
}

struct TimingCase {
    const char* name;
    std::vector<TransportResult> results;  // at 0x00, 0x10, ...
    uint8_t timing;
    bool completed;
};

std::vector<TransportResult> PassesAt(std::initializer_list<int> passing) {
    std::vector<TransportResult> results(kTimingSettings, kTransportMismatch);
    for (int i : passing)
        results[i] = kTransportOk;
    return results;
}

class TimingChoiceTable : public testing::TestWithParam<TimingCase> {};

TEST_P(TimingChoiceTable, Chooses) {
    const TimingCase& c = GetParam();
    const TimingChoice choice = ChooseMemoryTiming(c.results);
    EXPECT_EQ(choice.memoryTiming, c.timing);
    EXPECT_EQ(choice.completed, c.completed);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TimingChoiceTable,
    testing::Values(
        // run of 5, threshold 3: the middle
        TimingCase{"ThreeToSeven", PassesAt({3, 4, 5, 6, 7}), 0x50, true},
        // run of 4, threshold 2: the lower middle
        TimingCase{"TwoToFive", PassesAt({2, 3, 4, 5}), 0x30, true},
        // an earlier shorter run that reaches the threshold wins
        TimingCase{"EarlierRunWins", PassesAt({0, 1, 5, 6, 7, 8}), 0x10, true},
        // a single pass: threshold 1, the first pass
        TimingCase{"SinglePass", PassesAt({6}), 0x60, true},
        // only 0xA0 passes, but only 0x00-0x90 are candidates
        TimingCase{"OnlyTheLast", PassesAt({10}), 0x90, true},
        TimingCase{"NoPass", PassesAt({}), 0x90, true},
        TimingCase{"AllPass", PassesAt({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0x50, true},
        // a transfer error at 0x40 ends the sweep there
        TimingCase{"CutShort", {9, 0, 0, 0, 12}, 0x40, false},
        TimingCase{"CutAtOnce", {3}, 0x00, false}),
    [](const testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

TEST(TransferRateClass, AboveTwelveHundredKilobytesIsTheFastBus) {
    EXPECT_EQ(TransferRateClass(1200 * 1024, 1000), kSlowBusRate);
    EXPECT_EQ(TransferRateClass(1201 * 1024, 1000), kFastBusRate);
    EXPECT_EQ(TransferRateClass(102400, 0), kFastBusRate);  // no time at all counts as 1 ms
    EXPECT_EQ(TransferRateClass(102400, 108), kSlowBusRate);
    // 4 GiB − 1 bytes in 64 bits: no wrap-around into a small rate.
    EXPECT_EQ(TransferRateClass(0xFFFFFFFF, 1000), kFastBusRate);
}

TEST(StoreWords, OffsetsAndLampValuesInTheirOrder) {
    const int32_t offsets[3][3] = {{1, 2, 3}, {-1, -255, 255}, {0, 100, -100}};  // [ch][res]
    const StoreValueSet words = OffsetStoreValues(offsets);
    EXPECT_EQ(words, (StoreValueSet{1, 2, 3, 0xFFFF, 0xFF01, 255, 0, 100, 0xFF9C}));
    int32_t back[3][3] = {};
    OffsetsFromStore(words, back);
    for (int ch = 0; ch < 3; ++ch)
        for (int res = 0; res < 3; ++res)
            EXPECT_EQ(back[ch][res], offsets[ch][res]);

    const uint16_t pwm[3][3] = {{10, 11, 12}, {20, 21, 22}, {30, 31, 32}};  // [res][ch]
    const StoreValueSet lamp = LampStoreValues(pwm);
    EXPECT_EQ(lamp, (StoreValueSet{10, 11, 12, 20, 21, 22, 30, 31, 32}));
    StoreValueSet complements = Complements(lamp);
    EXPECT_EQ(complements[0], 0xFFF5);
    EXPECT_TRUE(AreComplements(lamp, complements));
    complements[8] ^= 1;
    EXPECT_FALSE(AreComplements(lamp, complements));
    // A wiped store (all zero) is not a valid pair.
    EXPECT_FALSE(AreComplements(StoreValueSet{}, StoreValueSet{}));
}

}  // namespace
}  // namespace s120
