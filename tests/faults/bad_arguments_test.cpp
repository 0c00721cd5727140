// Null pointers and garbage values to every export, in every state a caller can reach: before
// InitializeDriver, with the driver open, with a scan set up, and after TerminateDriver. No
// call may crash, touch the caller's memory it was not given, leave a thread, buffer or lock
// behind, or report a status the driver does not document; and the driver must work as
// before once the bad call has returned.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "faults/sequences.h"
#include "model/driver_status.h"
#include "scan_path/scan_engine.h"
#include "support/test_platform.h"

namespace s120::faults {
namespace {

const std::set<int32_t> kStatuses = {0,   7,   8,   129, 151, 152, 154, 157,
                                     158, 162, 173, 174, 177, 250, 2007};

struct BadCall {
    const char* what;
    std::function<int32_t(Driver&)> call;
    // Results the export may give; empty: 0 or 1.
    std::set<int32_t> results = {};
};

std::vector<BadCall> BadCalls() {
    static uint8_t table[256];
    return {
        {"GetScannerAbility(null)", [](Driver& d) { return d.GetScannerAbility(nullptr); }, {1}},
        {"GetScannerAbilityEx(null)",
         [](Driver& d) { return d.GetScannerAbilityEx(nullptr); },
         {1}},
        {"ResetScanner(all ones)", [](Driver& d) { return d.ResetScanner(0xFFFFFFFF); }, {1}},
        {"SetScanParameter(null)", [](Driver& d) { return d.SetScanParameter(nullptr); }, {0}},
        {"ReadScan(null, 100)", [](Driver& d) { return d.ReadScan(0, nullptr, 100); }, {0}},
        {"ReadScan(null, 0)", [](Driver& d) { return d.ReadScan(0xFFFFFFFF, nullptr, 0); }},
        {"SetGammaTable(null)", [](Driver& d) { return d.SetGammaTable(nullptr, 0, 256); }, {0}},
        {"SetGammaTable(channel 2^32-1)",
         [](Driver& d) { return d.SetGammaTable(table, 0xFFFFFFFF, 256); },
         {0}},
        {"SetGammaTable(count 2^32-1)",
         [](Driver& d) { return d.SetGammaTable(table, 0, 0xFFFFFFFF); },
         {0}},
        {"SetGammaTable(count 0)", [](Driver& d) { return d.SetGammaTable(table, 1, 0); }, {0}},
        {"GetScannerStatus(null x4)",
         [](Driver& d) { return d.GetScannerStatus(nullptr, nullptr, nullptr, nullptr); },
         {1}},
        {"SetPowerSaveTime(all ones)", [](Driver& d) { return d.SetPowerSaveTime(0xFFFFFFFF); }},
        {"CheckPushButton(all ones)", [](Driver& d) { return d.CheckPushButton(0xFFFFFFFF); }, {1}},
        {"InitialButton(null)", [](Driver& d) { return d.InitialButton(nullptr); }, {1}},
        {"ReadPushButton(null)", [](Driver& d) { return d.ReadPushButton(nullptr); }, {1}},
        {"ShadingCalibration(all ones)",
         [](Driver& d) { return d.ShadingCalibration(0xFFFFFFFF); }},
        {"SendRawDataControl(null)", [](Driver& d) { return d.SendRawDataControl(nullptr); }, {1}},
        {"ReadFlashRAMInfo(null)", [](Driver& d) { return d.ReadFlashRAMInfo(nullptr); }, {1}},
        {"ReadFlashRAMData(null, 4096)",
         [](Driver& d) { return d.ReadFlashRAMData(nullptr, 4096, 0xFFFFFFFF); },
         {1}},
        {"GetLightStatus(null)", [](Driver& d) { return d.GetLightStatus(nullptr); }, {1}},
        {"SetModelNumber(all ones, null)",
         [](Driver& d) { return d.SetModelNumber(0xFFFFFFFF, nullptr); }},
        {"SetMemberOfStructure(null, null)",
         [](Driver& d) { return d.SetMemberOfStructure(1, 2, nullptr, 3, nullptr); },
         {1}},
    };
}

// The states a caller can leave the driver in before the bad call.
struct State {
    const char* name;
    std::function<void(Driver&)> reach;
};

const State kStates[] = {
    {"before InitializeDriver", [](Driver&) {}},
    {"open", [](Driver& d) { ASSERT_EQ(d.InitializeDriver(), 1); }},
    {"scan set up",
     [](Driver& d) {
         ASSERT_EQ(d.InitializeDriver(), 1);
         ScanRequest r = MakeRequest(3, 8, 300, 300, 300, 300, 150);
         ASSERT_EQ(d.SetScanParameter(&r), 1);
     }},
    {"mid-scan",
     [](Driver& d) {
         ASSERT_EQ(d.InitializeDriver(), 1);
         ASSERT_EQ(d.InitializeScanner(), 1);
         ScanRequest r = MakeRequest(2, 8, 150, 300, 300, 300, 150);
         ASSERT_EQ(d.SetScanParameter(&r), 1);
         ASSERT_EQ(d.StartScan(), 1);
         std::vector<uint8_t> some(1000);
         ASSERT_EQ(d.ReadScan(0, some.data(), 1000), 1);
     }},
    {"after TerminateDriver",
     [](Driver& d) {
         ASSERT_EQ(d.InitializeDriver(), 1);
         ASSERT_EQ(d.TerminateDriver(), 1);
     }},
};

TEST(BadArguments, NoExportTripsOverThemInAnyState) {
    for (const State& state : kStates) {
        for (const BadCall& bad : BadCalls()) {
            SCOPED_TRACE(std::string(bad.what) + " " + state.name);
            test::TestPlatform platform;
            platform.scanner->SetEngine(test::MakeScanEngine(platform.clock));
            std::unique_ptr<Driver> driver = platform.MakeDriver();
            state.reach(*driver);
            const int32_t flagBefore = platform.shared().scanInProgress.load();

            const int32_t result = bad.call(*driver);
            if (bad.results.empty()) {
                EXPECT_TRUE(result == 0 || result == 1) << result;
            } else {
                EXPECT_EQ(bad.results.count(result), 1u) << result;
            }
            EXPECT_EQ(kStatuses.count(driver->driverStatus()), 1u) << driver->driverStatus();
            // The button poller and a running scan's reader are the threads a call may leave
            // running; TerminateDriver and StopScan end them.
            driver->TerminateDriver();

            // A scan the caller set up is still its own to stop; one that the bad call set up
            // is stopped the same way. (Without a scanner found StopScan cannot stop the
            // device, but it must still give the scan flag back.) The driver then works as
            // before.
            if (flagBefore != 0 || platform.shared().scanInProgress.load() != 0) {
                const bool open = !driver->transport().DevicePath().empty();
                const int32_t stopped = driver->StopScan();
                if (open) {
                    EXPECT_EQ(stopped, 1);
                }
            }
            if (driver->transport().DevicePath().empty()) {
                EXPECT_EQ(driver->InitializeDriver(), 1);
            }
            EXPECT_EQ(platform.shared().scanInProgress.load(), 0);
            EXPECT_EQ(platform.clock.ParticipantCount(), 1u) << "a thread was left running";
            ScanRequest r = MakeRequest(2, 8, 150, 0, 0, 300, 300);
            EXPECT_EQ(driver->SetScanParameter(&r), 1);
            EXPECT_EQ(driver->StopScan(), 1);
            std::unique_ptr<SharedSection> other =
                platform.sharedSections().Attach(platform.platform().lockName);
            EXPECT_EQ(other->Lock().Acquire(0), LockWait::Acquired) << "the lock was kept";
            other->Lock().Release();
            driver.reset();
            EXPECT_EQ(platform.memory.liveBuffers(), 0);
        }
    }
}

}  // namespace
}  // namespace s120::faults
