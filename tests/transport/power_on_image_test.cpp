/*
 * Checks the register values written at power-on, first as bytes in memory and then as transfers
 * to a virtual scanner. The image is built from a register shadow, while the overrides come from
 * the settings store and are sent after it. The byte-level tests call the two builders directly.
 * The fixture tests run the whole write through an initialized driver, then compare the recorded
 * transfers and the registers the scanner ends up with.
 */
#include "transport/power_on_image.h"

#include <gtest/gtest.h>

#include "model/context_initialization.h"
#include "support/memory_settings_store.h"
#include "support/test_platform.h"
#include "transport/transport_test_support.h"

namespace s120 {
namespace {

using test::MemorySettingsStore;

// High nibble first, two digits per byte, so four digits of an expected string are one register
// and its value: "752c" is register 75 with 0x2c.
std::string Hex(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(PowerOnImage, HoldsTheThreeBanksInOrder) {
    PowerOnImage image = BuildPowerOnImage(DefaultRegisterShadow(), 0xFF);
    // A 32-bit value takes four consecutive registers, lowest byte first: 82 to 85 hold 00, 38,
    // 8e, e3, which is 0xE38E3800.
    EXPECT_EQ(Hex(image.bank0.bytes()),
              "740075007600770078077900"  // 0x74-0x79
              "82008338848e85e3"          // r82 little-endian
              "860188808980"
              "90ff"
              "8e00"  // 0x86 0x88 0x89, Register90, 0x8E
              "9257930a"
              "95c7962997f098bf9930"
              "b201b308"  // rB2 rB3
              "b864b900baa0bb0f"
              "bc64bd00bea0bf0f"
              "c064c100c2a0c30f"
              "c400c500c600c700c800"
              "cc18"
              "cd00ce00cf00"
              "d001"
              "d100d201d300d405d505d600d700d800"
              "db00dc00"
              "de07df17"
              "ea2ceb01"
              "f801");
    EXPECT_EQ(Hex(image.bank1.bytes()),
              "60006100621263066412650666126706"
              "680a"
              "6c1c"
              "d000d100d200d300"
              "d400d580d63fd7f8"
              "d8ffd9ffdaffdbffdcffddffdeffdfffe0ffe1ffe2ffe3ffe4ffe5ffe6ffe7ffe8ffe9ffeaffebff"
              "ec00ed00eec0ef00"
              "f000f100f200f330");
    EXPECT_EQ(image.bank0.pairCount(), 61u);
    EXPECT_EQ(image.bank1.pairCount(), 46u);
    EXPECT_EQ(Hex(image.bank2.bytes()), "d001d109d211d319d421d529d631d739");
}

TEST(PowerOnOverrides, FollowTheWorkSwitchAndTheNamesOfEachBank) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> values;
        std::string bank0;
        std::string bank1;
    };
    // Values are cut to the width of their registers: 300 is 0x12C, so 75 gets 2c, and 258 over
    // four registers gives 02 01 00 00. The output follows register order, not the order of
    // setting, and bank 1 names lose their leading 1.
    const Case cases[] = {
        {{{"Work", "0"}, {"75", "300"}}, "", ""},
        {{{"Work", "1"}, {"75", "300"}}, "752c", ""},
        {{{"Work", "1"}, {"B2", "300"}}, "", ""},  // B2 reaches the image through the shadow
        {{{"Work", "1"}, {"de", "7"}, {"75", "1"}}, "7501de07", ""},
        {{{"Work", "1"}, {"82~85", "-2"}}, "82fe83ff84ff85ff", ""},
        {{{"Work", "1"}, {"1E0~1E3", "258"}, {"1D4~1D7", "-1"}},
         "",
         "d4ffd5ffd6ffd7ffe002e101e200e300"},
        {{{"Work", "1"}, {"168", "200"}}, "", ""},  // only through the shadow
    };
    for (const Case& c : cases) {
        MemorySettingsStore store;
        for (const auto& [name, text] : c.values)
            store.Set(name, text);
        RegisterOverrides overrides = BuildPowerOnOverrides(store);
        // The second setting labels a failure, so each case needs at least two entries.
        EXPECT_EQ(Hex(overrides.bank0.bytes()), c.bank0) << c.values[1].first;
        EXPECT_EQ(Hex(overrides.bank1.bytes()), c.bank1) << c.values[1].first;
    }
}

class PowerOnWrite : public ::testing::Test {
  protected:
    // Call this after filling the settings and before Write, which dereferences the driver.
    // Clearing the records leaves out the initialization traffic, so the transfer counts cover the
    // write alone.
    void Start() {
        driver = platform.MakeInitializedDriver();
        platform.scanner->ClearRecords();
    }
    TransportResult Write() {
        return WriteDefaultRegisters(driver->commands(), driver->context(), platform.settings);
    }

    // Declared before the driver so that it is destroyed after it.
    test::TestPlatform platform;
    std::unique_ptr<Driver> driver;
};

TEST_F(PowerOnWrite, SendsTheBanksThenTheOverrides) {
    platform.settings.Set("Work", "1");
    platform.settings.Set("168", "200");
    platform.settings.Set("79", "64");
    platform.settings.Set("1EC~1EF", "1");
    Start();
    EXPECT_EQ(Write(), kTransportOk);
    std::vector<std::string> wire = test::WireLines(*platform.scanner);
    // bank 0 in two pieces; bank 1: select, two pieces, back; bank 2: select, list, back;
    // overrides: bank 0, then bank 1 with its select and return.
    ASSERT_EQ(wire.size(), 2u + 4u + 3u + 1u + 3u);
    // 200 is 0xC8; it replaces the default 0x0a although 168 yields no override.
    EXPECT_EQ(platform.scanner->HostRegister(0x168), 0xC8);
    EXPECT_EQ(platform.scanner->HostRegister(0x79), 64);
    EXPECT_EQ(platform.scanner->HostRegister(0x1EC), 1);
    EXPECT_EQ(platform.scanner->HostRegister(0x2D7), 0x39);
    EXPECT_EQ(platform.scanner->HostRegister(0xB8), 0x64);
    EXPECT_EQ(platform.scanner->selectedBank(), 0);
}

TEST_F(PowerOnWrite, EmptyBank1OverridesStillSelectAndReturn) {
    platform.settings.Set("Work", "1");
    Start();
    EXPECT_EQ(Write(), kTransportOk);
    std::vector<std::string> wire = test::WireLines(*platform.scanner);
    // The empty bank 0 list adds no transfer, so the last two entries, 9 and 10, are the bank 1
    // select and the return.
    ASSERT_EQ(wire.size(), 2u + 4u + 3u + 2u);
    EXPECT_EQ(wire[9], "CO 40 04 00b0 0000 4 5f015f01");
    EXPECT_EQ(wire[10], "CO 40 04 00b0 0000 4 5f005f00");
}

TEST_F(PowerOnWrite, AFailureStopsTheImageAndNothingFollows) {
    platform.settings.Set("Work", "1");
    platform.settings.Set("75", "1");
    Start();
    // The fourth control write is the first piece of bank 1, after two pieces of bank 0 and the
    // select.
    platform.scanner->AddFault(
        {sim::TransferKind::ControlOut, std::nullopt, 4, sim::FaultAction::Fail, 0});
    EXPECT_EQ(Write(), kTransportFailed);
    // Only bank 0 is selected again after the failed bank-1 list.
    const std::vector<std::string> wire = test::WireLines(*platform.scanner);
    // Two bank 0 pieces, the select, the failed piece and the return; the second bank 1 piece,
    // bank 2 and the override for 75 are never sent.
    ASSERT_EQ(wire.size(), 5u);
    EXPECT_EQ(wire.back(), "CO 40 04 00b0 0000 4 5f005f00");
    EXPECT_EQ(platform.scanner->selectedBank(), 0);
}

}  // namespace
}  // namespace s120
