// Every export that takes a pointer, called with null pointers, on a driver that is ready and on
// one that could not attach: none may crash, and GetScannerStatus still reports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "driver/driver.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

struct NullCall {
    const char* name;
    std::function<void(Driver&)> call;
};

const NullCall kNullCalls[] = {
    {"GetScannerAbility", [](Driver& d) { d.GetScannerAbility(nullptr); }},
    {"GetScannerAbilityEx", [](Driver& d) { d.GetScannerAbilityEx(nullptr); }},
    {"SetScanParameter", [](Driver& d) { d.SetScanParameter(nullptr); }},
    {"ReadScan", [](Driver& d) { d.ReadScan(0, nullptr, 4096); }},
    {"SetGammaTable", [](Driver& d) { d.SetGammaTable(nullptr, 0, 256); }},
    {"InitialButton", [](Driver& d) { d.InitialButton(nullptr); }},
    {"ReadPushButton", [](Driver& d) { d.ReadPushButton(nullptr); }},
    {"SendRawDataControl", [](Driver& d) { d.SendRawDataControl(nullptr); }},
    {"ReadFlashRAMInfo", [](Driver& d) { d.ReadFlashRAMInfo(nullptr); }},
    {"ReadFlashRAMData", [](Driver& d) { d.ReadFlashRAMData(nullptr, 64, 0); }},
    {"GetLightStatus", [](Driver& d) { d.GetLightStatus(nullptr); }},
    {"SetModelNumber", [](Driver& d) { d.SetModelNumber(3, nullptr); }},
    {"SetMemberOfStructure",
     [](Driver& d) { EXPECT_EQ(d.SetMemberOfStructure(0, 0, nullptr, 5, nullptr), 1); }},
};

// GetScannerStatus with each of its four pointers null or not: the others are written, and it
// returns 1 all the same.
void CheckEveryNullPattern(Driver& driver) {
    for (int nulls = 0; nulls < 16; ++nulls) {
        uint8_t bytes[4] = {9, 9, 9, 9};
        uint8_t* at[4];
        for (int i = 0; i < 4; ++i)
            at[i] = (nulls >> i) & 1 ? nullptr : &bytes[i];
        driver.setDriverStatus(status::kLockRefused);
        EXPECT_EQ(driver.GetScannerStatus(at[0], at[1], at[2], at[3]), 1) << nulls;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(bytes[i], at[i] ? 0 : 9) << nulls << " byte " << i;
        EXPECT_EQ(bytes[3], at[3] ? status::kLockRefused : 9) << nulls;
        EXPECT_EQ(driver.driverStatus(), 0) << "read, so cleared";
    }
}

TEST(NullPointers, NoExportCrashesOnAReadyDriver) {
    test::TestPlatform platform;
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    for (const NullCall& c : kNullCalls) {
        SCOPED_TRACE(c.name);
        c.call(*driver);
        driver->StopScan();  // whatever a call began
    }
    CheckEveryNullPattern(*driver);
}

TEST(NullPointers, NoExportCrashesOnADriverThatCouldNotAttach) {
    test::TestPlatform platform;
    platform.sharedSections().FailAttaches(true);
    std::unique_ptr<Driver> driver = platform.MakeDriver();
    ASSERT_FALSE(driver->attached());
    for (const NullCall& c : kNullCalls) {
        SCOPED_TRACE(c.name);
        c.call(*driver);
    }
    CheckEveryNullPattern(*driver);
}

}  // namespace
}  // namespace s120
