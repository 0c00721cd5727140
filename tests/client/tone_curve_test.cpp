// The tone controls as tables: the defaults keep the scanner's tone, each control moves the
// levels as its curve says, line art thresholds, and the session hands the tables to the driver
// before every scan (one call when the channels agree, one per channel when they do not).
#include <gtest/gtest.h>

#include "fake_driver.h"
#include "recording_writer.h"
#include "scanner_session.h"
#include "settings_error.h"
#include "tone_curve.h"
#include "tone_curve_file.h"

namespace s120::clienttest {
namespace {

using namespace s120client;

TEST(ToneCurve, EachControlMovesTheLevelsAsItsCurveSays) {
    struct Case {
        const char* name;
        ToneControls controls;
        ScanMode mode;
        std::vector<std::pair<int, int>> levels;  // input level, expected output level
    };
    ToneControls brighter, darker, steeper, flatter, step, lighterMids, threshold;
    brighter.brightness = 20;
    darker.brightness = -100;
    steeper.contrast = 50;  // slope 3 around the middle
    flatter.contrast = -100;
    step.contrast = 100;
    lighterMids.gamma = 2.0;
    threshold.threshold = 200;
    const Case cases[] = {
        {"defaults", {}, ScanMode::Color, {{0, 0}, {1, 1}, {128, 128}, {254, 254}, {255, 255}}},
        {"brightness +20", brighter, ScanMode::Gray, {{0, 51}, {100, 151}, {204, 255}, {255, 255}}},
        {"brightness -100", darker, ScanMode::Gray, {{0, 0}, {255, 0}}},
        {"contrast +50", steeper, ScanMode::Gray, {{128, 129}, {150, 195}, {100, 45}, {80, 0}}},
        {"contrast -100", flatter, ScanMode::Gray, {{0, 128}, {255, 128}}},
        {"contrast +100", step, ScanMode::Gray, {{127, 0}, {128, 255}}},
        {"gamma 2", lighterMids, ScanMode::Color, {{0, 0}, {64, 128}, {255, 255}}},
        {"line art at 128", {}, ScanMode::Lineart, {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},
        {"line art at 200", threshold, ScanMode::Lineart, {{199, 0}, {200, 255}}},
    };
    for (const Case& c : cases) {
        const ToneCurves curves = BuildToneCurves(c.controls, c.mode);
        EXPECT_TRUE(curves.SameForAll()) << c.name;
        for (auto [in, out] : c.levels)
            EXPECT_EQ(curves.channel[1][in], out) << c.name << ", level " << in;
    }
}

TEST(ToneCurve, CustomCurvesReplaceTheControlsAndLineArtThresholdsThem) {
    ToneControls controls;
    controls.brightness = 50;  // not used beside custom curves
    ToneCurves custom;
    for (int c = 0; c < 3; ++c)
        custom.channel[c].fill(static_cast<uint8_t>(100 + 50 * c));
    controls.custom = custom;
    EXPECT_EQ(BuildToneCurves(controls, ScanMode::Color).channel, custom.channel);
    controls.threshold = 150;
    const ToneCurves art = BuildToneCurves(controls, ScanMode::Lineart);
    EXPECT_EQ(art.channel[1][0], 255);  // green's 150 reaches the threshold
    EXPECT_EQ(art.channel[0][0], 0);
}

class ToneSessionTest : public ::testing::Test {
  protected:
    void SetUp() override { fake = FakeDriver{}; }
    ProgressListener progress;
};

TEST_F(ToneSessionTest, TheSessionSetsThePlansTablesBeforeEachScan) {
    ScannerSession session(kFakeApi, progress);
    ASSERT_TRUE(session.PowerOn().ok());
    RecordingWriter writer;

    ScanPlan plan = SmallPlan();
    ASSERT_TRUE(session.ScanPage(plan, writer, 3000).ok());
    ASSERT_EQ(fake.gammaTables.size(), 1u);
    EXPECT_EQ(fake.gammaTables[0].first, 0u);
    const ToneTable identity = IdentityToneTable();
    EXPECT_TRUE(std::equal(identity.begin(), identity.end(), fake.gammaTables[0].second.begin()));

    fake.gammaTables.clear();
    plan.tone.channel[2].fill(7);
    RecordingWriter second;
    ASSERT_TRUE(session.ScanPage(plan, second, 3000).ok());
    ASSERT_EQ(fake.gammaTables.size(), 3u);
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(fake.gammaTables[c].first, c + 1);
    EXPECT_EQ(fake.gammaTables[2].second[0], 7);
}

// Curve files: 256 levels for every channel or 768 for red, green and blue, in any layout of
// white space, commas and comments; anything else is refused with the place of the fault.
TEST(ToneCurveFile, TablesOfOneOrThreeChannels) {
    std::string inverse = "# the negative\n";
    for (int v = 0; v < 256; ++v)
        inverse += std::to_string(255 - v) + (v % 16 == 15 ? ",\n" : ", ");
    const ToneCurves one = ParseToneCurves(inverse, "inverse.txt");
    EXPECT_TRUE(one.SameForAll());
    EXPECT_EQ(one.channel[0][0], 255);
    EXPECT_EQ(one.channel[0][255], 0);
    EXPECT_EQ(one.channel[2][100], 155);

    std::string three;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            three += std::to_string(c == 1 ? v / 2 : v) + "\t# level\n";
    const ToneCurves rgb = ParseToneCurves(three, "rgb.txt");
    EXPECT_FALSE(rgb.SameForAll());
    EXPECT_EQ(rgb.channel[0][200], 200);
    EXPECT_EQ(rgb.channel[1][200], 100);
    EXPECT_EQ(rgb.channel[2][200], 200);

    const std::string shortFile = "1 2 3";
    const std::string bad[][2] = {
        {shortFile, "3 levels; a curve file holds 256"},
        {"0 1 256", "c.txt:1: a level is 0 to 255"},
        {"0\n1.5", "c.txt:2: levels are whole numbers"},
        {"0 -1", "c.txt:1: '-' is not part of a level"},
    };
    for (const auto& [text, message] : bad) {
        try {
            ParseToneCurves(text, "c.txt");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const SettingsError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(ReadToneCurveFile("/nonexistent/curve"), SettingsError);
}

// A custom curve replaces brightness, contrast and gamma; line art still thresholds it.
TEST(ToneCurveFile, CustomCurvesThroughTheControls) {
    ToneControls controls;
    ToneCurves negative;
    for (int v = 0; v < 256; ++v)
        negative.channel[0][v] = negative.channel[1][v] = negative.channel[2][v] =
            static_cast<uint8_t>(255 - v);
    controls.custom = negative;
    controls.brightness = 50;  // replaced by the curve
    EXPECT_EQ(BuildToneCurves(controls, ScanMode::Gray).channel[1][10], 245);
    const ToneCurves art = BuildToneCurves(controls, ScanMode::Lineart);
    EXPECT_EQ(art.channel[1][10], 255);  // 245 is above the threshold
    EXPECT_EQ(art.channel[1][200], 0);   // 55 is below it
}

}  // namespace
}  // namespace s120::clienttest
