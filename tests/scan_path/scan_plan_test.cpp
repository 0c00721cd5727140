// The computed pieces of the scan path: the move towards the scan start, the way home, the
// reference scans' settings and the crop of a reference to the scan window.
#include <gtest/gtest.h>

#include <vector>

#include "calibration/shading_phase.h"
#include "session/return_move.h"
#include "setup/scan_start.h"

namespace s120 {
namespace {

TEST(PlanPreMove, MovesOnlyAbove200DpiAndOnlyWhenTheStartIsFarEnough) {
    struct Case {
        uint16_t hwYRes, hwTop;
        uint32_t origin, position;
        uint8_t stepType;
        bool move;
        uint32_t steps;
        uint8_t row;
    };
    const Case cases[] = {
        // Two inches down at 300 dpi from home, full steps: 1446 lines to go, 372 covered by
        // the move's ramps and the scan's first feed of 70 steps.
        {300, 600, 246, 0, 1, true, 1446 - 372, 2},
        // The white reference has already carried the carriage part of the way.
        {300, 600, 246, 100, 1, true, 1446 - 472, 2},
        // Half steps at 600 dpi: the first feed of 70 motor steps moves 35 full steps, so the
        // move goes 35 further.
        {600, 1200, 246, 0, 2, true, 1446 - 337, 0},
        {600, 1200, 246, 0, 1, true, 1074, 0},
        // Just within reach: no move.
        {600, 91, 246, 0, 2, false, 0, 0},
        {600, 92, 246, 0, 2, true, 1, 0},
        // At 200 dpi and below the scan's own feed covers every distance.
        {200, 2000, 246, 0, 1, false, 0, 2},
        {150, 1500, 246, 0, 1, false, 0, 2},
        {0, 100, 246, 0, 1, false, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.hwYRes << " dpi, top " << c.hwTop << ", step type " << int(c.stepType));
        const PreMovePlan plan = PlanPreMove(c.hwYRes, c.hwTop, c.origin, c.position, c.stepType);
        EXPECT_EQ(plan.move, c.move);
        EXPECT_EQ(plan.fullSpeedSteps, c.steps);
        EXPECT_EQ(plan.profileRow, c.row);
    }
}

TEST(ReturnMove, CoversTheScannedDistanceBackwardsWithoutWaiting) {
    struct Case {
        uint16_t hwYRes, hwTop, hwLines;
        uint8_t stepType, row;
        uint32_t fullSpeed;
    };
    const Case cases[] = {
        // (0 + 1000) * 600 / 600 + 20 / 1 + 270 = 1290: 940 at full speed, 80 more.
        {600, 0, 1000, 1, 0, 940 + 80},
        {300, 300, 300, 2, 2, (600 * 2 + 10 + 270 - 350) + 80},
        // Short distances: the 10-step minimum.
        {300, 0, 0, 1, 8, 10 + 80},
        {600, 0, 59, 1, 0, 10 + 80},
        {600, 0, 60, 1, 0, 0 + 80},
        // stepType 0 counts as 1; no resolution (a refused request) leaves the constant part.
        {600, 0, 1000, 0, 0, 940 + 80},
        {0, 0, 1000, 1, 0, 10 + 80},
    };
    for (const Case& c : cases) {
        ScanSettings s;
        s.hwYRes = c.hwYRes;
        s.hwTop = c.hwTop;
        s.hwLines = c.hwLines;
        s.stepType = c.stepType;
        s.gTableChoice = c.row;
        const CarriageMove move = ReturnMove(s);
        EXPECT_FALSE(move.forward);
        EXPECT_FALSE(move.wait);
        EXPECT_EQ(move.startPeriod, 4800u);
        EXPECT_EQ(move.topPeriod, 530u);
        EXPECT_EQ(move.accelSteps, 120);
        EXPECT_EQ(move.decelSteps, 180);
        EXPECT_EQ(move.stepType, 1);
        EXPECT_EQ(move.fullSpeedSteps, c.fullSpeed) << c.hwYRes << " " << c.hwLines;
    }
}

TEST(ShadingReferenceSettings, ReferenceResolutionsAndDepths) {
    struct Case {
        uint16_t hwXRes;
        bool colour;
        uint16_t yRes;
        uint16_t whiteLines;
    };
    const Case cases[] = {
        {1200, true, 900, 36}, {1200, false, 200, 8}, {600, true, 1200, 48},
        {600, false, 300, 12}, {300, true, 300, 12},  {300, false, 300, 12},
    };
    for (const Case& c : cases) {
        ScanSettings scan;
        scan.hwXRes = c.hwXRes;
        scan.hwYRes = 150;
        scan.hwTop = 500;
        scan.hwColourMode = c.colour ? kColourModeColour : kColourModeGrey;
        scan.hwBitsPerPixel = c.colour ? 24 : 8;
        scan.gammaEnable = scan.shadingEnable = scan.lampOn = 1;
        const ScanSettings cal = ShadingReferenceSettings(scan);
        EXPECT_EQ(cal.hwYRes, c.yRes);
        EXPECT_EQ(cal.hwBitsPerPixel, c.colour ? 48 : 16);
        EXPECT_EQ(cal.hwTop, 0);
        EXPECT_EQ(cal.stationary, 1);
        EXPECT_EQ(cal.gammaEnable | cal.shadingEnable | cal.lampOn, 0);
        EXPECT_EQ(WhiteReferenceLines(cal.hwYRes), c.whiteLines);
    }
    EXPECT_EQ(ShadingStoreSlot(75), 4);
    EXPECT_EQ(ShadingStoreSlot(150), 4);
    EXPECT_EQ(ShadingStoreSlot(200), 5);
    EXPECT_EQ(ShadingStoreSlot(300), 6);
    EXPECT_EQ(ShadingStoreSlot(600), -1);
}

TEST(CropReference, CopiesTheWindowAndStopsAtTheEndOfTheLine) {
    // Six-byte pixels numbered 0..9.
    std::vector<uint8_t> full(10 * 6);
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<uint8_t>(i / 6);
    std::vector<uint8_t> table(5 * 6, 0xEE);
    CropReference(full.data(), 10, 3, 5, 6, table.data());
    for (size_t i = 0; i < table.size(); ++i)
        ASSERT_EQ(table[i], 3 + i / 6);
    // A window running past the line keeps what the table held beyond it.
    std::fill(table.begin(), table.end(), 0xEE);
    CropReference(full.data(), 10, 7, 5, 6, table.data());
    EXPECT_EQ(table[0], 7);
    EXPECT_EQ(table[17], 9);
    EXPECT_EQ(table[18], 0xEE);
    std::fill(table.begin(), table.end(), 0xEE);
    CropReference(full.data(), 10, 10, 5, 6, table.data());
    EXPECT_EQ(table[0], 0xEE);
}

}  // namespace
}  // namespace s120
