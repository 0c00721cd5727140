// The coil-current tables of the step types.
#include <gtest/gtest.h>

#include "device/motor_phase.h"

namespace s120 {
namespace {

// Checks the phase table chosen for each step type and the register list made from it.
// PhaseTableFor yields a table for step types 1, 2, 4 and 8, with four entries per unit of step
// type, and PhaseList turns each entry into three register writes.
TEST(MotorPhase, TablesOfTheFourStepTypes) {
    struct Case {
        uint8_t stepType;
        size_t entries;
        uint8_t rAB, final50;
    };
    for (const Case& c : {Case{1, 4, 0x00, 0x00}, Case{2, 8, 0x21, 0x02}, Case{4, 16, 0x02, 0x06},
                          Case{8, 32, 0x03, 0x0E}}) {
        const std::optional<MotorPhaseTable> table = PhaseTableFor(c.stepType);
        ASSERT_TRUE(table.has_value()) << int(c.stepType);
        EXPECT_EQ(table->entries.size(), c.entries);
        EXPECT_EQ(table->rAB, c.rAB);
        EXPECT_EQ(table->final50, c.final50);
        const RegisterList list = PhaseList(*table);
        // Three register-value pairs of two bytes make six bytes per entry, so step type 8 gives 6
        // x 32 = 192.
        ASSERT_EQ(list.bytes().size(), 6 * c.entries);
        for (size_t i = 0; i < c.entries; ++i) {
            EXPECT_EQ(list.registerAt(3 * i), 0x53);
            EXPECT_EQ(list.registerAt(3 * i + 1), 0x52);
            EXPECT_EQ(list.registerAt(3 * i + 2), 0x51);
        }
    }
    for (uint8_t stepType : {0, 3, 5, 6, 7, 9, 16, 255}) {
        EXPECT_FALSE(PhaseTableFor(stepType).has_value()) << int(stepType);
    }
}

TEST(MotorPhase, EighthStepTableIsOneQuarterTurnRepeated) {
    const std::span<const PhaseEntry> e = PhaseTableFor(8)->entries;
    const uint8_t phases[4] = {0, 8, 9, 1};
    for (size_t i = 0; i < 8; ++i) {
        // The second half of a quarter has the two currents of the first half swapped.
        EXPECT_EQ(e[8 + i].current53, e[i].current52) << i;
        EXPECT_EQ(e[8 + i].current52, e[i].current53) << i;
    }
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(e[16 + i].current53, e[i].current53) << i;
        EXPECT_EQ(e[16 + i].current52, e[i].current52) << i;
    }
    // i / 8 is the quarter: entries 0 to 7 carry phase 0, 8 to 15 carry 8, then 9 and 1.
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(e[i].phase51, phases[i / 8]) << i;
    EXPECT_EQ(e[0].current53, 0);
    EXPECT_EQ(e[0].current52, 105);
    // Halfway through the quarter both currents are 74, about 105 divided by the square root of
    // two.
    EXPECT_EQ(e[4].current53, 74);
    EXPECT_EQ(e[4].current52, 74);
    EXPECT_EQ(e[7].current53, 105);
    EXPECT_EQ(e[7].current52, 20);
}

}  // namespace
}  // namespace s120
