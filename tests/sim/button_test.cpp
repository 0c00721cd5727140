// The push buttons on register 0x02, pressed on a schedule of virtual time or held.
#include <gtest/gtest.h>

#include "sim/virtual_clock.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

using testing::Host;

class ButtonTest : public ::testing::Test {
  protected:
    uint8_t ButtonsAt(uint64_t ms) {
        if (ms > clock_.Now()) {
            clock_.Sleep(static_cast<uint32_t>(ms - clock_.Now()));
        }
        uint8_t value = 0;
        EXPECT_TRUE(host_.ReadRegister(0x02, value));
        return value;
    }

    VirtualClock clock_{1000};
    VirtualScanner scanner_{clock_};
    Host host_{scanner_};
};

// Button 2 from 1100 to 1250 ms and button 3 from 1200 to 1300 ms: the register reads each
// bit low exactly while its press lasts.
TEST_F(ButtonTest, ScheduledPressesShowWhileTheyLast) {
    scanner_.PressButton(2, 1100, 150);
    scanner_.PressButton(3, 1200, 100);
    const std::pair<uint64_t, uint8_t> samples[] = {
        {1000, 0x07}, {1099, 0x07}, {1100, 0x05}, {1199, 0x05}, {1200, 0x01},
        {1249, 0x01}, {1250, 0x03}, {1299, 0x03}, {1300, 0x07}, {5000, 0x07}};
    for (auto [ms, expected] : samples) {
        EXPECT_EQ(ButtonsAt(ms), expected) << ms << " ms";
    }
}

TEST_F(ButtonTest, HeldButtonsAndPressesTogether) {
    scanner_.SetButtonsPressed(0x01);
    scanner_.PressButton(3, 1010, 20);
    EXPECT_EQ(ButtonsAt(1000), 0x06);
    EXPECT_EQ(ButtonsAt(1015), 0x02);
    scanner_.SetButtonsPressed(0x00);
    EXPECT_EQ(ButtonsAt(1020), 0x03);
    EXPECT_EQ(ButtonsAt(1030), 0x07);
    scanner_.PressButton(4, 1040, 20);  // no such button
    EXPECT_EQ(ButtonsAt(1045), 0x07);
}

TEST(ButtonSchedule, PressesCanBeGivenWithTheOptions) {
    VirtualClock clock;
    VirtualScannerOptions options;
    options.model.buttonPresses = {{1, 500, 100}};
    VirtualScanner scanner(clock, options);
    Host host(scanner);
    uint8_t value = 0;
    clock.Sleep(550);
    ASSERT_TRUE(host.ReadRegister(0x02, value));
    EXPECT_EQ(value, 0x06);
}

// The NVRAM's data-out line is bit 2: with no chip behind it, sixteen reads of a word sense
// button 3 (all ones while it is up, all zeros while it is held).
TEST_F(ButtonTest, TheNvramDataOutLineIsButtonThree) {
    const auto word = [&] {
        uint32_t bits = 0;
        for (int i = 0; i < 16; ++i) {
            uint8_t value = 0;
            EXPECT_TRUE(host_.ReadRegister(0x02, value));
            bits = bits << 1 | ((value >> 2) & 1);
        }
        return bits;
    };
    EXPECT_EQ(word(), 0xFFFFu);
    scanner_.SetButtonsPressed(0x04);
    EXPECT_EQ(word(), 0x0000u);
}

}  // namespace
}  // namespace s120::sim
