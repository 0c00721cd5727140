#include <gtest/gtest.h>

#include <atomic>

#include "driver/driver.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

using test::TestPlatform;
using test::TestPlatformOptions;

// Reading clears the status, so a second call returns 0 unless something failed in between. The
// other three bytes start at 1 to prove that the driver writes 0 to them.
uint8_t ReadStatus(Driver& driver) {
    uint8_t a = 1, b = 1, c = 1, status = 0;
    EXPECT_EQ(driver.GetScannerStatus(&a, &b, &c, &status), 1);
    EXPECT_EQ(a | b | c, 0);
    return status;
}

TEST(InitializeDriver, FindsTheScannerAndBuildsTheContext) {
    TestPlatform platform;
    std::unique_ptr<Driver> driver = platform.MakeDriver();
    // Leftovers of an earlier session, which InitializeDriver must reset.
    driver->context().calibration.LampReady = 1;
    driver->context().calibration.LampPwmValid = 1;
    driver->context().ScannerInitialized = 1;
    ASSERT_EQ(driver->InitializeDriver(), 1);
    EXPECT_EQ(driver->transport().DevicePath(), "\\\\.\\usbscan0");
    const ScannerContext& context = driver->context();
    EXPECT_EQ(context.PowerSaveMinutes, 13);
    EXPECT_EQ(context.Register90, 0xFF);
    EXPECT_EQ(context.calibration.LampReady, 0u);
    EXPECT_EQ(context.calibration.LampPwmValid, 0u);
    EXPECT_EQ(context.ScannerInitialized, 0);
    EXPECT_EQ(context.ScanRegsLow.pairCount(), 81u);
    EXPECT_EQ(ReadStatus(*driver), 0);
    // Discovery only looks; it sends nothing to the scanner.
    EXPECT_TRUE(platform.scanner->Records().empty());
}

TEST(InitializeDriver, WithoutAScannerReports129Once) {
    TestPlatformOptions options;
    options.scannerPresent = false;
    TestPlatform platform(options);
    std::unique_ptr<Driver> driver = platform.MakeDriver();
    EXPECT_EQ(driver->InitializeDriver(), 0);
    // The first read returns 129 and clears it, so the second returns 0.
    EXPECT_EQ(ReadStatus(*driver), 129);
    EXPECT_EQ(ReadStatus(*driver), 0);
    // Discovery gives up after 127 failed attempts to open a device.
    EXPECT_EQ(platform.usb.OpenAttempts().size(), 127u);
}

TEST(GetScannerStatus, ReportsTheLowByteAndClears) {
    TestPlatform platform;
    std::unique_ptr<Driver> driver = platform.MakeDriver();
    // 215 is the low byte of kLampOnFailed; the read then sets the whole status to 0.
    driver->setDriverStatus(status::kLampOnFailed);
    EXPECT_EQ(ReadStatus(*driver), 215);
    EXPECT_EQ(driver->driverStatus(), 0);
}

// Every export that takes the device lock, with what it returns when the lock is refused.
struct LockingExport {
    const char* name;
    int32_t refusedResult;
    int32_t (*call)(Driver&);
};

// Most of these return 1 even when refused, so their result alone does not show the failure; the
// driver status does. InitializeDriver, ShadingCalibration and SetScanParameter return 0.
const LockingExport kLockingExports[] = {
    {"InitializeDriver", 0, [](Driver& d) { return d.InitializeDriver(); }},
    {"InitializeScanner", 1, [](Driver& d) { return d.InitializeScanner(); }},
    {"LampOn", 1, [](Driver& d) { return d.LampOn(); }},
    {"LampOff", 1, [](Driver& d) { return d.LampOff(); }},
    {"SetPowerSaveTime", 1, [](Driver& d) { return d.SetPowerSaveTime(5); }},
    {"ShadingCalibration", 0, [](Driver& d) { return d.ShadingCalibration(0); }},
    {"SendRawDataControl", 1,
     [](Driver& d) {
         RawScanSettings settings{};
         settings.resolution = 300;
         return d.SendRawDataControl(&settings);
     }},
    {"ReadFlashRAMData", 1,
     [](Driver& d) {
         uint8_t buffer[16];
         return d.ReadFlashRAMData(buffer, sizeof buffer, 0);
     }},
    {"SetModelNumber", 1,
     [](Driver& d) {
         // Starts at 7 to show that a refused call still writes 0 through the pointer.
         uint32_t result = 7;
         int32_t r = d.SetModelNumber(3, &result);
         EXPECT_EQ(result, 0u);
         return r;
     }},
    {"SetScanParameter", 0,
     [](Driver& d) {
         ScanRequest request{};
         request.wXRes = request.wYRes = 300;
         return d.SetScanParameter(&request);
     }},
};

TEST(DeviceLock, ScanInProgressRefusesEveryLockingExportAtOnce) {
    TestPlatform platform;
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    // Sets the flag alone and leaves the lock free, so the refusals below come from the flag.
    platform.shared().scanInProgress.store(1);
    for (const LockingExport& e : kLockingExports) {
        uint64_t before = platform.clock.Now();
        EXPECT_EQ(e.call(*driver), e.refusedResult) << e.name;
        EXPECT_EQ(driver->driverStatus(), status::kLockRefused) << e.name;
        // A set flag refuses without any wait, unlike a lock that is held, which is waited for
        // until the timeout.
        EXPECT_EQ(platform.clock.Now(), before) << e.name << " waited";
        // Cleared so that the next export has to set the refusal itself.
        driver->setDriverStatus(0);
    }
    EXPECT_EQ(platform.shared().scanInProgress.load(), 1);
}

TEST(DeviceLock, ALockHeldByAnotherProcessIsRefusedAfter6000Ms) {
    test::VirtualSharedSectionService* sections = nullptr;
    TestPlatform first;
    sections = &first.sharedSections();
    // The second platform uses the first one's shared section under the same lock name, which
    // makes the two act as processes on one machine. The first is declared earlier and therefore
    // outlives the second.
    TestPlatformOptions options;
    options.sharedSections = sections;
    options.lockName = first.platform().lockName;
    TestPlatform second(options);

    std::unique_ptr<Driver> holder = first.MakeInitializedDriver();
    std::unique_ptr<Driver> waiter = second.MakeDriver();
    EXPECT_EQ(first.shared().attachCount.load(), 2);

    // The holder is another process: a thread that keeps the lock for 10 s.
    std::atomic<bool> held{false};
    // The holder sleeps 10000 ms, longer than the 6000 ms timeout, so the waiter gives up while
    // the lock is still taken.
    std::unique_ptr<Thread> other = first.threads.Start(
        [&] {
            ASSERT_TRUE(holder->AcquireLock());
            held = true;
            first.clock.Sleep(10000);
            holder->ReleaseLock();
        },
        ThreadPriority::Normal);
    // Without this wait the waiter could take the lock before the holder does.
    while (!held)
        first.clock.Sleep(1);

    uint64_t start = first.clock.Now();
    EXPECT_EQ(waiter->InitializeScanner(), 1);  // refused, and still 1
    EXPECT_EQ(waiter->driverStatus(), status::kLockRefused);
    // The refusal must come exactly at the timeout, neither earlier nor when the holder lets go.
    EXPECT_EQ(first.clock.Now() - start, kLockTimeoutMs);
    {
        BlockingScope blocked(first.clock);
        other->Join();
    }
    // Released: the lock is to be had again.
    EXPECT_EQ(waiter->InitializeDriver(), 1);
}

// The first call after the abandonment returns 0 with kLockRefused, but it must leave the lock
// usable, so the same call then succeeds.
TEST(DeviceLock, AnAbandonedLockIsRefusedOnceAndUsableAfterwards) {
    TestPlatform platform;
    std::unique_ptr<Driver> dead = platform.MakeDriver();
    std::unique_ptr<Driver> driver = platform.MakeDriver();
    // Another process took the lock and ended without releasing it.
    std::unique_ptr<Thread> other =
        platform.threads.Start([&] { ASSERT_TRUE(dead->AcquireLock()); }, ThreadPriority::Normal);
    {
        BlockingScope blocked(platform.clock);
        other->Join();
    }
    platform.sharedSections().AbandonLock(platform.platform().lockName);

    EXPECT_EQ(driver->InitializeDriver(), 0);
    EXPECT_EQ(driver->driverStatus(), status::kLockRefused);
    EXPECT_EQ(driver->InitializeDriver(), 1);
    // Released properly: another thread can take it now.
    std::atomic<bool> got{false};
    // Tries the lock from a different thread, which would fail if InitializeDriver had kept it.
    std::unique_ptr<Thread> later = platform.threads.Start(
        [&] {
            got = dead->AcquireLock();
            dead->ReleaseLock();
        },
        ThreadPriority::Normal);
    {
        BlockingScope blocked(platform.clock);
        later->Join();
    }
    EXPECT_TRUE(got);
}

// MakeDriver succeeds even when the attach fails. Until a later attach works, locking exports are
// refused, ScanInProgress reports false and MarkScanInProgress cannot claim the device.
TEST(DeviceLock, AFailedAttachRefusesUntilAnAttachSucceeds) {
    TestPlatform platform;
    platform.sharedSections().FailAttaches(true);
    std::unique_ptr<Driver> driver = platform.MakeDriver();
    EXPECT_FALSE(driver->attached());
    EXPECT_EQ(driver->InitializeDriver(), 0);
    EXPECT_EQ(driver->driverStatus(), status::kLockRefused);
    EXPECT_FALSE(driver->ScanInProgress());
    EXPECT_FALSE(driver->MarkScanInProgress());

    // Whatever kept the lock away is gone: the next locking export attaches and works.
    platform.sharedSections().FailAttaches(false);
    EXPECT_EQ(driver->InitializeDriver(), 1);
    EXPECT_TRUE(driver->attached());
}

// Two processes on one machine: platforms that share their lock and scan flag.
struct TwoProcesses {
    TwoProcesses() : second(Options(first)) {}
    static TestPlatformOptions Options(TestPlatform& first) {
        TestPlatformOptions options;
        options.sharedSections = &first.sharedSections();
        options.lockName = first.platform().lockName;
        return options;
    }
    // Order matters: members are constructed in the order declared, so first must exist before
    // Options(first) reads its section and lock name, and it is destroyed after second.
    TestPlatform first;
    TestPlatform second;
};

// Follows one flag through its owner's life: while the owner exists, other drivers can neither
// initialize, stop the scan nor claim the flag. Once the owner is gone, the next InitializeDriver
// clears the flag, and the device can be claimed again.
TEST(ScanFlag, AFlagWhoseProcessEndedIsClearedByTheNextLockingExport) {
    TwoProcesses machine;
    std::unique_ptr<Driver> scanning = machine.first.MakeInitializedDriver();
    std::unique_ptr<Driver> other = machine.second.MakeInitializedDriver();
    ScanRequest request{};
    request.wXRes = request.wYRes = 300;
    ASSERT_TRUE(scanning->MarkScanInProgress());
    EXPECT_EQ(other->InitializeDriver(), 0);
    EXPECT_EQ(other->driverStatus(), status::kLockRefused);

    other->StopScan();  // not its scan: the flag stays
    EXPECT_TRUE(other->ScanInProgress());
    EXPECT_FALSE(other->MarkScanInProgress());

    // Destroying the driver stands for the end of its process.
    scanning.reset();  // the scanning process ends without StopScan
    const uint64_t before = machine.first.clock.Now();
    EXPECT_EQ(other->InitializeDriver(), 1);
    EXPECT_EQ(machine.first.clock.Now(), before) << "no wait for a lock nobody holds";
    EXPECT_FALSE(machine.first.shared().scanInProgress.load());
    // InitializeDriver cleared the old flag without setting one of its own, so this claim
    // succeeds.
    EXPECT_TRUE(other->MarkScanInProgress());
    EXPECT_EQ(machine.first.shared().scanInProgress.load(), 1);
}

TEST(ScanFlag, AFlagOfAnUnknownOwnerStandsUntilStopScan) {
    // Set where the owner is not recorded (by a process of an older driver, or half-way
    // through a claim): taken for a running process, so never cleared as dead.
    TestPlatform platform;
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    // Writes the flag without recording an owner, which MarkScanInProgress would have done.
    platform.shared().scanInProgress.store(1);
    EXPECT_TRUE(driver->ScanInProgress());
    EXPECT_EQ(driver->InitializeDriver(), 0);
    // With no owner recorded, StopScan clears the flag although this driver never claimed it; a
    // flag with a living owner in another process would have stayed.
    driver->StopScan();
    EXPECT_FALSE(driver->ScanInProgress());
    EXPECT_EQ(driver->InitializeDriver(), 1);
}

TEST(GetScannerStatus, ReportsTheRefusalOfADriverThatCouldNotAttach) {
    TestPlatform platform;
    platform.sharedSections().FailAttaches(true);
    std::unique_ptr<Driver> driver = platform.MakeDriver();
    // LampOn returns 1 here as well, so the status read next is the caller's sign of the refusal.
    // Reading it needs no attached section.
    EXPECT_EQ(driver->LampOn(), 1);  // refused, and still 1
    EXPECT_EQ(ReadStatus(*driver), status::kLockRefused);
}

// Termination sets the stop request and takes 10 ms on the platform clock. It leaves the scan flag
// as it was and sends nothing to the scanner.
TEST(TerminateDriver, WithoutAPollerReturnsAfter10Ms) {
    TestPlatform platform;
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    platform.shared().scanInProgress.store(1);
    uint64_t start = platform.clock.Now();
    EXPECT_EQ(driver->TerminateDriver(), 1);
    EXPECT_EQ(platform.clock.Now() - start, 10u);
    EXPECT_TRUE(driver->stopRequested());
    EXPECT_EQ(platform.shared().scanInProgress.load(), 1);  // not its business
    EXPECT_TRUE(platform.scanner->Records().empty());
}

// The argument has no effect: the call returns 1 and the scanner records no traffic.
TEST(ResetScanner, TouchesNothing) {
    TestPlatform platform;
    std::unique_ptr<Driver> driver = platform.MakeInitializedDriver();
    EXPECT_EQ(driver->ResetScanner(0xDEADBEEF), 1);
    EXPECT_TRUE(platform.scanner->Records().empty());
}

// Each driver adds one to the attach count when made and takes it off when destroyed, so two
// drivers give 2 and the end of the inner block brings it back to 0. The upper-case host path is
// still recognised as kToolZelt.
TEST(ModuleAttach, CountsProcessesAndRecognisesTheHostTool) {
    TestPlatformOptions options;
    options.hostExecutable = "C:\\Service\\ZELT.EXE";
    TestPlatform platform(options);
    {
        std::unique_ptr<Driver> a = platform.MakeDriver();
        std::unique_ptr<Driver> b = platform.MakeDriver();
        EXPECT_EQ(a->callerTool(), kToolZelt);
        EXPECT_EQ(platform.shared().attachCount.load(), 2);
    }
    EXPECT_EQ(platform.shared().attachCount.load(), 0);
}

}  // namespace
}  // namespace s120
