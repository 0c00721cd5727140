// The device lock and the scan flag across real processes: the test process and copies of
// this program, each with the DLL loaded, on the Windows API as Wine provides it.
#include <gtest/gtest.h>

#include <string>

#include "driver_library.h"
#include "host_process.h"

namespace s120::host {
namespace {

constexpr uint8_t kLockRefused = 162;

class DeviceLockTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(driver.loaded()); }

    // Events shared with one copy, named after this test.
    std::string tag = testing::UnitTest::GetInstance()->current_test_info()->name();
    NamedEvent ready{ReadyEventName(tag)};
    NamedEvent go{GoEventName(tag)};
    DriverLibrary driver{Settings().dllPath};
};

TEST_F(DeviceLockTest, HeldByAnotherProcessTheLockIsRefusedAfterTheWait) {
    HostProcess holder("hold", tag);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.WaitFor(ready));

    const DWORD start = GetTickCount();
    EXPECT_EQ(driver.InitializeDriver(), 0);
    const DWORD waited = GetTickCount() - start;
    EXPECT_EQ(driver.StatusByte(), kLockRefused);
    // The wait lasts the whole time-out; the tick may be one step coarse.
    EXPECT_GE(waited, 5900u);

    go.Set();
    EXPECT_EQ(holder.Finish(), 0u);
    EXPECT_EQ(driver.InitializeDriver(), 1);
}

TEST_F(DeviceLockTest, AScanInAnotherProcessRefusesTheLockUntilItStops) {
    HostProcess scanner("scan", tag);
    ASSERT_TRUE(scanner.started());
    ASSERT_TRUE(scanner.WaitFor(ready));

    // The lock itself is free: only the shared flag can refuse.
    EXPECT_EQ(driver.InitializeDriver(), 0);
    EXPECT_EQ(driver.StatusByte(), kLockRefused);

    go.Set();
    EXPECT_EQ(scanner.Finish(), 0u);
    EXPECT_EQ(driver.InitializeDriver(), 1);
    EXPECT_EQ(driver.StatusByte(), 0);
}

TEST_F(DeviceLockTest, ALockLeftByAnEndedProcessIsRefusedOnceThenUsable) {
    HostProcess owner("die-holding", tag);
    ASSERT_TRUE(owner.started());
    EXPECT_EQ(owner.Finish(), 0u);

    // The wait ends at once with the lock abandoned: owned, but counted as refused, and given
    // back by the export's release.
    EXPECT_EQ(driver.InitializeDriver(), 0);
    EXPECT_EQ(driver.StatusByte(), kLockRefused);
    EXPECT_EQ(driver.InitializeDriver(), 1);
    EXPECT_EQ(driver.StatusByte(), 0);
}

TEST_F(DeviceLockTest, TheLockOutlivesTheProcessThatCreatedIt) {
    // This process loaded the module first and created the lock; the copy opens it.
    HostProcess later("work-later", tag);
    ASSERT_TRUE(later.started());
    ASSERT_TRUE(later.WaitFor(ready));

    driver.Unload();
    go.Set();
    EXPECT_EQ(later.Finish(), 0u);

    // Loaded again while nobody else has it: a fresh attach creates the lock anew.
    DriverLibrary again(Settings().dllPath);
    ASSERT_TRUE(again.loaded());
    EXPECT_EQ(again.InitializeDriver(), 1);
}

}  // namespace
}  // namespace s120::host
