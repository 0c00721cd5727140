// The driver on the virtual scanner through the DLL: discovery, abilities, status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver_library.h"
#include "host_process.h"

namespace s120::host {
namespace {

TEST(VirtualScannerTest, InitializeDriverFindsTheScannerAndTheAbilitiesNameItsModel) {
    DriverLibrary driver(Settings().dllPath);
    ASSERT_TRUE(driver.loaded());
    EXPECT_EQ(driver.InitializeDriver(), 1);
    EXPECT_EQ(driver.StatusByte(), 0);

    AbilityInfo ability;
    std::memset(&ability, 0xEE, sizeof ability);
    EXPECT_EQ(driver.GetScannerAbility(&ability), 1);
    EXPECT_EQ(std::string(ability.modelName, strnlen(ability.modelName, 8)), "ZN0700");

    AbilityInfoEx abilityEx;
    std::memset(&abilityEx, 0xEE, sizeof abilityEx);
    EXPECT_EQ(driver.GetScannerAbilityEx(&abilityEx), 1);
    EXPECT_EQ(std::string(abilityEx.modelName, strnlen(abilityEx.modelName, 20)), "ZN0700");
    EXPECT_EQ(driver.StatusByte(), 0);
}

TEST(VirtualScannerTest, WithoutTheVirtualScannerNoDeviceIsFound) {
    // Wine has no still-image class driver, so the search over its device paths finds
    // nothing and InitializeDriver reports 129.
    SetEnvironmentVariableA("S120_DEVICE", nullptr);
    DriverLibrary driver(Settings().dllPath);
    SetEnvironmentVariableA("S120_DEVICE", "sim");
    ASSERT_TRUE(driver.loaded());
    EXPECT_EQ(driver.InitializeDriver(), 0);
    EXPECT_EQ(driver.StatusByte(), 129);
    EXPECT_EQ(driver.StatusByte(), 0);  // reading the status cleared it
}

TEST(VirtualScannerTest, AValueTheVirtualScannerCannotUseLeavesNoScanner) {
    // Reported on the standard error as the DLL loads; the load itself succeeds.
    for (const char* value : {"abc", "99999999999999999999999"}) {
        SetEnvironmentVariableA("S120_SIM_SEED", value);
        DriverLibrary driver(Settings().dllPath);
        SetEnvironmentVariableA("S120_SIM_SEED", nullptr);
        ASSERT_TRUE(driver.loaded()) << value;
        EXPECT_EQ(driver.InitializeDriver(), 0) << value;
        EXPECT_EQ(driver.StatusByte(), 129) << value;
    }
}

}  // namespace
}  // namespace s120::host
