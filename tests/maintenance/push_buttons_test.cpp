#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "driver/driver.h"
#include "maintenance/press_schedule.h"
#include "support/test_platform.h"

namespace s120 {
namespace {

using test::Press;
using test::PressSchedule;
using test::TestPlatform;
using test::TestPlatformOptions;

constexpr uint8_t kButton1 = 0x01;
constexpr uint8_t kButton2 = 0x02;
constexpr uint8_t kButton3 = 0x04;

TestPlatformOptions HostedBy(const char* executable) {
    TestPlatformOptions options;
    options.hostExecutable = executable;
    return options;
}

// A driver with the poller about to start, and the virtual time of the poller's first sample:
// 4 s away for ordinary hosts (InitialButton's delay, then the poller's own), at once for the
// host tool that skips both. Later samples follow 100 ms apart while no press is being counted,
// 20 ms apart while one is; presses below start and end 5 ms off those instants.
struct PollerRig {
    explicit PollerRig(TestPlatformOptions options = {}) : platform(options) {
        driver = platform.MakeInitializedDriver();
        firstSample = platform.clock.Now() + (driver->callerTool() == kToolMarlpit ? 0 : 4000);
    }
    // Presses at times relative to the first sample.
    std::vector<Press> At(std::vector<Press> presses) const {
        for (Press& p : presses)
            p.atMs += firstSample;
        return presses;
    }
    void StartPoller() {
        ButtonInfo info{};
        ASSERT_EQ(driver->InitialButton(&info), 1);
    }
    void RunUntil(int64_t sinceFirstSample) {
        const uint64_t until = firstSample + sinceFirstSample;
        const uint64_t now = platform.clock.Now();
        if (until > now)
            platform.clock.Sleep(static_cast<uint32_t>(until - now));
    }
    ButtonReport Read() {
        ButtonReport report;
        std::memset(&report, 0xEE, sizeof report);
        EXPECT_EQ(driver->ReadPushButton(&report), 1);
        return report;
    }

    TestPlatform platform;
    std::unique_ptr<Driver> driver;
    uint64_t firstSample = 0;
};

struct PressCase {
    const char* name;
    const char* host;
    std::vector<Press> presses;  // relative to the first sample
    uint8_t pending;             // PendingButtons afterwards
    uint8_t code;                // what ReadPushButton then reports
};

const PressCase kPressCases[] = {
    // Samples at 200 (counting starts), 220, 240, 260 (four: back to 100 ms), 360 down, 460 up.
    {"Button2HeldFiveSamples", "app.exe", {{kButton2, 105, 260}}, 0x05, 2},
    {"Button3HeldExactlyFourSamples", "app.exe", {{kButton3, 105, 160}}, 0x03, 1},
    {"Button1HeldThreeSamples", "app.exe", {{kButton1, 105, 140}}, 0x07, 0},
    {"ShorterThanOneIdleInterval", "app.exe", {{kButton1, 105, 90}}, 0x07, 0},
    {"HeldTwoSecondsCountsOnce", "app.exe", {{kButton1, 105, 2000}}, 0x06, 3},
    {"TwoButtonsTogether", "app.exe", {{kButton1 | kButton2, 105, 500}}, 0x07, 0},
    // Button 2 joins at the sample of 220: that chord restarts button 1's count, which then
    // reaches only three samples.
    {"AChordRestartsTheCount", "app.exe", {{kButton1, 105, 180}, {kButton2, 215, 10}}, 0x07, 0},
    // Without the chord the same press of button 1 counts.
    {"TheSamePressWithoutTheChord", "app.exe", {{kButton1, 105, 180}}, 0x06, 3},
    // Button 1 latched at 360; button 3 at 760. Both pending: code 3, button 3's press is lost.
    {"Buttons1And3Pending",
     "c:\\tools\\MARLPIT.EXE",
     {{kButton1, 105, 160}, {kButton3, 505, 160}},
     0x02,
     3},
    // For an ordinary host the poller stops sampling for 2 s while a press waits to be read:
    // button 3, held for a whole second of that wait, is never seen.
    {"NoSamplesWhileAPressWaits",
     "app.exe",
     {{kButton1, 105, 160}, {kButton3, 505, 1000}},
     0x06,
     3},
};

class PressPatterns : public ::testing::TestWithParam<PressCase> {};

TEST_P(PressPatterns, LatchAndReport) {
    const PressCase& c = GetParam();
    PollerRig rig(HostedBy(c.host));
    {
        PressSchedule schedule(rig.platform, rig.At(c.presses));
        rig.StartPoller();
        rig.RunUntil(3000);
    }
    EXPECT_EQ(rig.driver->buttonPoller().pending(), c.pending);
    const ButtonReport report = rig.Read();
    EXPECT_EQ(report.buttonCode, c.code);
    EXPECT_EQ(report.pressFlag, c.code != 0 ? 0x81 : 0);
    EXPECT_EQ(report.pressed, c.code != 0 ? 1 : 0);
    // Everything pending is consumed, reported or not.
    EXPECT_EQ(rig.driver->buttonPoller().pending(), 0x07);
    EXPECT_EQ(rig.Read().buttonCode, 0);
    EXPECT_TRUE(rig.driver->buttonPoller().running());
}

INSTANTIATE_TEST_SUITE_P(Buttons, PressPatterns, ::testing::ValuesIn(kPressCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadPushButton, FillsExactlyTheReportBytes) {
    PollerRig rig;
    {
        PressSchedule schedule(rig.platform, rig.At({{kButton2, 105, 260}}));
        rig.StartPoller();
        rig.RunUntil(600);
    }
    ButtonReport report = rig.Read();
    uint8_t bytes[16];
    std::memcpy(bytes, &report, sizeof bytes);
    const uint8_t expected[16] = {0x81, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);

    report = rig.Read();
    std::memcpy(bytes, &report, sizeof bytes);
    const uint8_t nothing[16] = {};
    EXPECT_EQ(std::memcmp(bytes, nothing, sizeof bytes), 0);
}

TEST(ButtonPoller, NoButtonIsReadDuringAScan) {
    PollerRig rig(HostedBy("marlpit.exe"));
    PressSchedule schedule(rig.platform, rig.At({{kButton1, 105, 160}, {kButton2, 1005, 500}}));
    rig.StartPoller();
    rig.RunUntil(500);  // button 1 latched at 360
    rig.platform.shared().scanInProgress.store(1);
    rig.RunUntil(2000);
    // The scan's caller sees nothing and the earlier press stays; button 2 was never read.
    ButtonReport report = rig.Read();
    EXPECT_EQ(report.pressFlag, 0);
    EXPECT_EQ(report.buttonCode, 0);
    EXPECT_EQ(rig.driver->buttonPoller().pending(), 0x06);
    EXPECT_EQ(rig.driver->driverStatus(), status::kLockRefused);

    const size_t readsBefore = rig.platform.scanner->Records().size();
    rig.RunUntil(2500);
    EXPECT_EQ(rig.platform.scanner->Records().size(), readsBefore);  // not even tried

    rig.platform.shared().scanInProgress.store(0);
    rig.RunUntil(3000);
    EXPECT_EQ(rig.Read().buttonCode, 3);
}

// Reads of the button register (its select pair, then request 0x07) among `records`.
size_t ButtonReads(const std::vector<sim::TransferRecord>& records) {
    size_t reads = 0;
    uint8_t selected = 0;
    for (const sim::TransferRecord& r : records) {
        if (r.kind == sim::TransferKind::ControlOut && r.setup.value == 0xB0 &&
            r.data.size() == 4 && r.data[0] == 0x8B)
            selected = r.data[1];
        if (r.kind == sim::TransferKind::ControlIn && r.setup.value == 0x07 && selected == 0x02)
            ++reads;
    }
    return reads;
}

// A sample that waited for the lock while SetScanParameter held it must not be taken once
// the lock comes free: the scan flag is set by then, and StartScan drives the device without
// the lock (a read of 0x02 in its midst would select bank 0 under its bank-1 lists).
TEST(ButtonPoller, ASampleThatWaitedWhileAScanWasSetUpIsRefused) {
    PollerRig rig(HostedBy("marlpit.exe"));
    ASSERT_EQ(rig.driver->InitializeScanner(), 1);
    rig.firstSample = rig.platform.clock.Now();
    rig.StartPoller();
    rig.RunUntil(50);
    // The caller's thread holds the lock across the sample of 100, as SetScanParameter's own
    // hold would if it took that long; the scan is set up inside it.
    ASSERT_TRUE(rig.driver->AcquireLock());
    rig.RunUntil(150);
    ScanRequest request{};
    request.wLeft = 300;
    request.wTop = 300;
    request.wWidth = 300;
    request.wLength = 30;
    request.wPixels = 300;
    request.wLines = 30;
    request.byMode = 3;
    request.byBits = 8;
    request.byChannel = 2;
    request.wXRes = request.wYRes = 300;
    ASSERT_EQ(rig.driver->SetScanParameter(&request), 1);
    rig.platform.scanner->ClearRecords();
    rig.driver->ReleaseLock();
    ASSERT_EQ(rig.driver->StartScan(), 1);
    const std::vector<sim::TransferRecord> duringStart = rig.platform.scanner->Records();
    std::vector<uint8_t> image(30 * 300 * 3);
    ASSERT_EQ(rig.driver->ReadScan(0, image.data(), static_cast<uint32_t>(image.size())), 1);
    EXPECT_EQ(rig.driver->driverStatus(), status::kLockRefused);  // the poller's refusals
    ASSERT_EQ(rig.driver->StopScan(), 1);
    EXPECT_EQ(ButtonReads(duringStart), 0u);
    EXPECT_EQ(ButtonReads(rig.platform.scanner->Records()), 0u);
    // The refused waiter gave the lock back: another process gets it at once.
    std::unique_ptr<Driver> other = rig.platform.MakeDriver();
    EXPECT_TRUE(other->AcquireLock());
    other->ReleaseLock();
    // Once the scan has ended the poller samples again.
    const size_t before = rig.platform.scanner->Records().size();
    rig.platform.clock.Sleep(250);
    const std::vector<sim::TransferRecord> all = rig.platform.scanner->Records();
    EXPECT_GT(ButtonReads({all.begin() + static_cast<long>(before), all.end()}), 0u);
    rig.driver->TerminateDriver();
}

TEST(ButtonPoller, ALockHeldElsewhereSkipsSamples) {
    PollerRig rig(HostedBy("marlpit.exe"));
    std::unique_ptr<Driver> other = rig.platform.MakeDriver();  // another process
    std::unique_ptr<Thread> holder = rig.platform.threads.Start(
        [&] {
            rig.platform.clock.Sleep(
                static_cast<uint32_t>(rig.firstSample + 50 - rig.platform.clock.Now()));
            ASSERT_TRUE(other->AcquireLock());
            rig.platform.clock.Sleep(10000);
            other->ReleaseLock();
        },
        ThreadPriority::Normal);
    {
        // Button 2 goes down and up while the poller waits for the lock; button 3 afterwards.
        PressSchedule schedule(rig.platform,
                               rig.At({{kButton2, 1005, 500}, {kButton3, 10105, 160}}));
        rig.StartPoller();
        rig.RunUntil(7000);
        // The sample of 100 waited 6 s and was refused; the poller goes on.
        EXPECT_EQ(rig.driver->driverStatus(), status::kLockRefused);
        EXPECT_TRUE(rig.driver->buttonPoller().running());
        rig.RunUntil(11000);
    }
    {
        BlockingScope blocked(rig.platform.clock);
        holder->Join();
    }
    EXPECT_EQ(rig.driver->buttonPoller().pending(), 0x03);
}

TEST(ButtonPoller, AFailedReadEndsItWith173AndDropsThePress) {
    PollerRig rig(HostedBy("marlpit.exe"));
    // Kept to the end: joining a thread lets virtual time run on while the joiner waits.
    PressSchedule schedule(rig.platform, rig.At({{kButton1, 105, 160}}));
    rig.StartPoller();
    rig.RunUntil(400);
    ASSERT_EQ(rig.driver->buttonPoller().pending(), 0x06);
    const uint32_t threadsBefore = rig.platform.threads.StartedCount();
    rig.platform.scanner->AddFault({sim::TransferKind::ControlIn, uint16_t{0x07}, 1});
    rig.RunUntil(600);
    EXPECT_FALSE(rig.driver->buttonPoller().running());
    EXPECT_EQ(rig.driver->driverStatus(), status::kButtonReadFailed);
    EXPECT_EQ(rig.Read().buttonCode, 0);

    // It stays ended until InitialButton starts a new one.
    const size_t transfers = rig.platform.scanner->Records().size();
    rig.RunUntil(1600);
    EXPECT_EQ(rig.platform.scanner->Records().size(), transfers);
    rig.StartPoller();
    EXPECT_TRUE(rig.driver->buttonPoller().running());
    EXPECT_EQ(rig.platform.threads.StartedCount(), threadsBefore + 1);
}

// A poller whose thread cannot be started (the system has no thread to give): InitialButton
// still answers 1, nothing is left recorded as running, TerminateDriver does not wait for it,
// and the next InitialButton starts one.
TEST(InitialButton, APollerThreadThatCannotStartLeavesNoPollerBehind) {
    struct NoThreadsWhileSet : ThreadService {
        explicit NoThreadsWhileSet(ThreadService& inner) : inner(inner) {}
        std::unique_ptr<Thread> Start(std::function<void()> body, ThreadPriority p) override {
            return refuse ? nullptr : inner.Start(std::move(body), p);
        }
        uint64_t CurrentThreadId() override { return inner.CurrentThreadId(); }
        ThreadService& inner;
        bool refuse = true;
    };
    TestPlatform platform(HostedBy("marlpit.exe"));
    NoThreadsWhileSet threads(platform.threads);
    Platform own{platform.clock,
                 threads,
                 platform.sharedSections(),
                 platform.settings,
                 platform.memory,
                 platform.usb,
                 "marlpit.exe",
                 platform.platform().lockName};
    Driver driver(own);
    ASSERT_EQ(driver.InitializeDriver(), 1);
    ButtonInfo info{};
    EXPECT_EQ(driver.InitialButton(&info), 1);
    EXPECT_FALSE(driver.buttonPoller().running());
    platform.clock.Sleep(500);
    EXPECT_TRUE(platform.scanner->Records().empty()) << "nothing polls";

    threads.refuse = false;
    EXPECT_EQ(driver.InitialButton(&info), 1);
    EXPECT_TRUE(driver.buttonPoller().running());
    platform.clock.Sleep(150);
    EXPECT_FALSE(platform.scanner->Records().empty());
    const uint64_t start = platform.clock.Now();
    EXPECT_EQ(driver.TerminateDriver(), 1);
    EXPECT_LE(platform.clock.Now() - start, 30u) << "the poller's step, one to see it gone, 10 ms";
    EXPECT_FALSE(driver.buttonPoller().running());
}

TEST(InitialButton, FillsTheInfoWaitsTwoSecondsAndStartsOnePoller) {
    PollerRig rig;
    ButtonInfo info{};
    const uint64_t start = rig.platform.clock.Now();
    EXPECT_EQ(rig.driver->InitialButton(&info), 1);
    EXPECT_EQ(rig.platform.clock.Now() - start, 2000u);
    EXPECT_EQ(info.buttonCount, 3u);
    EXPECT_EQ(info.field4, 3);
    EXPECT_EQ(info.field6, 4);
    // Nothing is read before the poller's own 2 s have passed.
    rig.RunUntil(-5);
    EXPECT_TRUE(rig.platform.scanner->Records().empty());
    rig.RunUntil(5);
    EXPECT_FALSE(rig.platform.scanner->Records().empty());
    EXPECT_EQ(rig.driver->InitialButton(&info), 1);
    EXPECT_EQ(rig.platform.threads.StartedCount(), 1u);
    EXPECT_FALSE(rig.platform.scanner->Records().empty());
}

TEST(InitialButton, TheHostToolSkipsTheDelays) {
    PollerRig rig(HostedBy("/opt/marlpit.exe"));
    ButtonInfo info{};
    const uint64_t start = rig.platform.clock.Now();
    EXPECT_EQ(rig.driver->InitialButton(&info), 1);
    EXPECT_EQ(rig.platform.clock.Now(), start);
    rig.platform.clock.Sleep(1);
    EXPECT_FALSE(rig.platform.scanner->Records().empty());  // sampled at once
}

TEST(TerminateDriver, JoinsAPollerMidWaitWithinOneStep) {
    PollerRig rig;
    rig.StartPoller();
    rig.RunUntil(55);  // in the 100 ms wait after the first sample
    rig.driver->setDriverStatus(status::kDeviceFailed);
    const uint64_t start = rig.platform.clock.Now();
    EXPECT_EQ(rig.driver->TerminateDriver(), 1);
    // One 10 ms step to see the poller gone, then the closing 10 ms.
    EXPECT_EQ(rig.platform.clock.Now() - start, 20u);
    EXPECT_FALSE(rig.driver->buttonPoller().running());
    EXPECT_EQ(rig.driver->driverStatus(), status::kNone);  // the poller's farewell
}

TEST(TerminateDriver, StopsThePollerDuringItsStartUpDelay) {
    PollerRig rig;
    rig.StartPoller();
    rig.platform.clock.Sleep(505);  // between two of the poller's 10 ms steps
    const uint64_t start = rig.platform.clock.Now();
    EXPECT_EQ(rig.driver->TerminateDriver(), 1);
    EXPECT_LE(rig.platform.clock.Now() - start, 20u);
    EXPECT_TRUE(rig.platform.scanner->Records().empty());
}

TEST(TerminateDriver, APollerStartedAfterwardsEndsAtOnceAndLeavesNoRecord) {
    PollerRig rig;
    EXPECT_EQ(rig.driver->TerminateDriver(), 1);
    ButtonInfo info{};
    const uint64_t start = rig.platform.clock.Now();
    EXPECT_EQ(rig.driver->InitialButton(&info), 1);  // the stop cuts the delay short
    EXPECT_EQ(rig.platform.clock.Now(), start);
    EXPECT_EQ(rig.platform.threads.StartedCount(), 1u);
    rig.platform.clock.Sleep(10);
    EXPECT_FALSE(rig.driver->buttonPoller().running());
    EXPECT_EQ(rig.driver->TerminateDriver(), 1);
    EXPECT_EQ(rig.platform.clock.Now() - start, 20u);
    EXPECT_TRUE(rig.platform.scanner->Records().empty());
}

TEST(PushButtons, NullPointersAreRefused) {
    PollerRig rig;
    EXPECT_EQ(rig.driver->InitialButton(nullptr), 1);
    EXPECT_EQ(rig.driver->ReadPushButton(nullptr), 1);
    EXPECT_EQ(rig.driver->ResetPushButton(), 1);
    EXPECT_EQ(rig.driver->CheckPushButton(0xFFFFFFFF), 1);
    EXPECT_EQ(rig.platform.threads.StartedCount(), 0u);
    EXPECT_EQ(rig.platform.clock.Now(), rig.firstSample - 4000);
}

}  // namespace
}  // namespace s120
