// The motor tables the driver builds, against tables computed apart from it (exact values,
// rounded down: motor_table_values.h). The same test runs in the Linux build and, under Wine,
// in the Windows build (tests/windows), so that both give the scanner the same bytes: the C
// libraries' pow() differ in the last bit, and a value that is exactly a whole number (the
// park's deceleration holds 2650 + 1350 (1/3)^3 = 2700 and 2650 + 1350 (2/3)^3 = 3050) must
// not become one less on either.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "device/motor_arithmetic.h"
#include "device/power_curve.h"
#include "motor_table_values.h"

namespace s120 {
namespace {

TEST(MotorTables, EveryTableOfTheDriversMovesAndOfItsScansAsComputedApart) {
    for (const test::ExpectedCurve& expected : test::kExpectedCurves) {
        SCOPED_TRACE(expected.what);
        std::array<uint16_t, 512> table{};
        const uint32_t sum =
            BuildSpeedCurve(table, expected.n, expected.start, expected.end, expected.exponent);
        uint32_t expectedSum = 0;
        for (uint16_t i = 0; i < expected.n; ++i) {
            EXPECT_EQ(table[i], expected.entries[i]) << "entry " << i;
            expectedSum += expected.entries[i];
        }
        EXPECT_EQ(sum, expectedSum);
        for (size_t i = expected.n; i < table.size(); ++i)
            ASSERT_EQ(table[i], 0) << "entry " << i << " beyond the table";
    }
}

TEST(MotorTables, TheParkDecelerationHoldsItsWholeNumbersExactly) {
    std::array<uint16_t, 512> table{};
    BuildSpeedCurve(table, 100, 2650, 4000, 3.0f);
    EXPECT_EQ(table[33], 2700);  // k = 32 of 96: 1350 × (1/3)^3 = 50
    EXPECT_EQ(table[65], 3050);  // k = 64 of 96: 1350 × (2/3)^3 = 400
}

// The power law itself: exact for whole exponents and 1/2, and on the right side of a whole
// number for the float 0.1 where pow()'s estimate lies too near one to tell.
TEST(MotorTables, ScaledPowerRoundsTheExactValue) {
    struct Case {
        uint32_t d, k, m;
        float e;
        uint32_t floor, ceil;
    };
    const Case cases[] = {
        {27, 2, 3, 3.0f, 8, 8},           // (2/3)^3 × 27 = 8 exactly
        {1350, 64, 96, 3.0f, 400, 400},   //
        {1350, 65, 96, 3.0f, 419, 420},   // 419.04...
        {196, 144, 196, 0.5f, 168, 168},  // 196 × 12/14
        {100, 1, 2, 0.5f, 70, 71},        // 70.71...
        {0, 3, 5, 0.1f, 0, 0},
        {500, 7, 7, 0.1f, 500, 500},
        {500, 0, 7, 0.1f, 0, 0},
        {9600, 1, 66, 0.1f, 6314, 6315},  // 6314.18...
        // Within a millionth of a whole number, decided by the logarithms (the exact values
        // to 80 digits: 46171.0000000019..., 35262.9999999107..., 22150.00000015...).
        {60923, 1, 16, 0.1f, 46171, 46172},
        {38302, 7, 16, 0.1f, 35262, 35263},
        {27489, 3, 26, 0.1f, 22150, 22151},
    };
    for (const Case& c : cases) {
        const PowerBounds b = ScaledPower(c.d, c.k, c.m, c.e);
        EXPECT_EQ(b.floor, c.floor) << c.d << " (" << c.k << "/" << c.m << ")^" << c.e;
        EXPECT_EQ(b.ceil, c.ceil) << c.d << " (" << c.k << "/" << c.m << ")^" << c.e;
    }
}

}  // namespace
}  // namespace s120
