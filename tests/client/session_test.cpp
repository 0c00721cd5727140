// The session's side of the driver's calling order, against a stand-in driver that records every
// call and fails where a case says: what each failure becomes (status, message), that the
// scanner is stopped whenever this process claimed it and never when another process holds it,
// that the pages reach the writer whole and in order, and buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "recording_writer.h"
#include "scanner_session.h"

namespace s120::clienttest {
namespace {

using namespace s120client;

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { fake = FakeDriver{}; }
    int Count(const std::string& call) const {
        return static_cast<int>(std::count(fake.calls.begin(), fake.calls.end(), call));
    }
    s120client::ProgressListener progress;  // shows nothing
};

// A page arrives whole and in order, in reads of whole lines no larger than the buffer.
TEST_F(SessionTest, PageReachesTheWriterWholeAndInOrder) {
    ScannerSession session(kFakeApi, progress);
    ASSERT_TRUE(session.PowerOn().ok());
    RecordingWriter writer;
    const ScanPlan plan = SmallPlan();
    const Outcome outcome = session.ScanPage(plan, writer, 3000);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    const size_t lineBytes = plan.page.BytesPerLine();
    ASSERT_EQ(writer.data_.size(), lineBytes * 37);
    for (size_t i = 0; i < writer.data_.size(); ++i)
        ASSERT_EQ(writer.data_[i], static_cast<uint8_t>(i * 7)) << "byte " << i;
    for (uint32_t size : fake.readSizes) {
        EXPECT_EQ(size % lineBytes, 0u);
        EXPECT_LE(size, 3000u);
    }
    EXPECT_EQ(writer.begun, 1);
    EXPECT_EQ(writer.ended, 1);
    const std::vector<std::string> order = {"InitializeScanner", "SetScanParameter", "StartScan"};
    EXPECT_TRUE(std::equal(order.begin(), order.end(), fake.calls.begin()));
    EXPECT_EQ(fake.calls.back(), "StopScan");
    EXPECT_EQ(Count("StopScan"), 1);
}

// Each failure the exports report: the exit status, the message, and whether the scanner was
// stopped (only when this process had claimed it with SetScanParameter).
TEST_F(SessionTest, FailuresBecomeStatusesAndMessages) {
    struct Case {
        const char* name;
        void (*arrange)();
        int exitStatus;
        const char* message;
        int stopScans;
    } cases[] = {
        {"power-on fails",
         [] {
             fake.initializeScanner = {0, 174};
         },
         7, "power-on and calibration failed: the scanner did not answer", 0},
        {"carriage not parked",
         [] {
             fake.initializeScanner = {0, 177};
         },
         7, "carriage could not be parked", 0},
        {"power-on refused, result 1",
         [] {
             fake.initializeScanner = {1, 162};
         },
         6, "busy", 0},
        {"request refused",
         [] {
             fake.setScanParameter = {0, 151};
         },
         2, "the driver refused the scan area", 1},
        {"another process scans",
         [] {
             fake.setScanParameter = {0, 162};
         },
         6, "busy", 0},
        {"shading fails",
         [] {
             fake.startScan = {0, 7};
         },
         7, "shading calibration failed", 1},
        {"start fails",
         [] {
             fake.startScan = {0, 174};
         },
         1, "a transfer to the scanner failed or the scanner reported a fault", 1},
        {"the carriage does not reach the scan area",
         [] {
             fake.startScan = {0, 177};
         },
         1, "the carriage did not reach the scan area (driver status 177)", 1},
        {"a device fault mid-scan",
         [] {
             fake.readFailsAfter = 6000;
             fake.readStatus = 174;
         },
         1, "reported a fault during the scan (its lamp, its carriage or the USB link)", 1},
        {"the carriage stops mid-scan",
         [] {
             fake.readFailsAfter = 6000;
             fake.readStatus = 177;
         },
         1, "the carriage stopped moving during the scan", 1},
        {"no memory",
         [] {
             fake.startScan = {0, 152};
         },
         1, "out of memory", 1},
        {"data stop arriving", [] { fake.readFailsAfter = 6000; }, 1,
         "scan data stopped arriving (driver status 157) after 20 of 37 lines", 1},
        {"poller's 162 during the scan is no busy scanner",
         [] {
             fake.readFailsAfter = 0;
             fake.readStatus = 162;
         },
         1, "the scan stopped", 1},
        {"stop fails once, then works", [] { fake.stopScanFailures = 1; }, 0, "", 2},
        {"stop fails", [] { fake.stopScanFailures = 2; }, 1, "the scanner could not be stopped", 2},
        // The stop ended the scan but the carriage never moved: not repeated, and reported.
        {"carriage never moved",
         [] {
             fake.stopScan = {0, 177};
         },
         1,
         "the carriage did not move during the scan: the image is not the page (driver status 177)",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakeDriver{};
        c.arrange();
        ScannerSession session(kFakeApi, progress);
        RecordingWriter writer;
        Outcome outcome = session.PowerOn();
        if (outcome.ok())
            outcome = session.ScanPage(SmallPlan(), writer, 300 * 20);
        EXPECT_EQ(outcome.status, c.exitStatus) << outcome.message;
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
        EXPECT_EQ(Count("StopScan"), c.stopScans);
    }
}

// A scanner that fails as it stops after the last line (the carriage does not come home): the
// page is left unfinished, for the face to drop, and the failure is reported.
TEST_F(SessionTest, APageWhoseStopFailsIsNotCompleted) {
    fake.stopScanFailures = 2;
    ScannerSession session(kFakeApi, progress);
    RecordingWriter writer;
    const Outcome outcome = session.ScanPage(SmallPlan(), writer, 300 * 20);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(writer.begun, 1);
    EXPECT_EQ(writer.ended, 0);
}

// The poller left 162 in the status while power-on held the lock: power-on is asked again,
// and only a refusal the second time is a busy scanner.
TEST_F(SessionTest, APollersRefusalDuringPowerOnIsNoBusyScanner) {
    struct Once {
        static int32_t S120_CALL InitializeScanner() {
            static int calls = 0;
            fake.calls.push_back("InitializeScanner");
            fake.status = ++calls == 1 ? 162 : 0;
            return 1;
        }
    };
    DriverApi api = kFakeApi;
    api.InitializeScanner = &Once::InitializeScanner;
    ScannerSession session(api, progress);
    ASSERT_TRUE(session.ListenForButtons().ok());
    const Outcome outcome = session.PowerOn();
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(Count("InitializeScanner"), 2);

    // Refused both times: another program holds the scanner.
    fake = FakeDriver{};
    fake.initializeScanner = {1, 162};
    ScannerSession refused(kFakeApi, progress);
    ASSERT_TRUE(refused.ListenForButtons().ok());
    EXPECT_EQ(refused.PowerOn().status, 6);
    EXPECT_EQ(Count("InitializeScanner"), 2);
}

// The poller is started once, before the face asks for a press, and a press made before the
// wait began (collected by nobody yet) counts at once.
TEST_F(SessionTest, ListensBeforeThePromptAndTakesAnEarlyPress) {
    ScannerSession session(kFakeApi, progress);
    ASSERT_TRUE(session.ListenForButtons().ok());
    EXPECT_EQ(Count("InitialButton"), 1);
    EXPECT_TRUE(std::find(fake.calls.begin(), fake.calls.end(), "InitializeScanner") ==
                fake.calls.end());
    fake.buttons = {2};  // pending when the wait begins
    ASSERT_TRUE(session.WaitForButton(0).ok());
    EXPECT_TRUE(fake.buttons.empty());
    EXPECT_TRUE(session.ListenForButtons().ok());
    EXPECT_EQ(Count("InitialButton"), 1);
}

TEST_F(SessionTest, LampRefusedOrFailed) {
    fake.lampOn = {1, 162};
    ScannerSession session(kFakeApi, progress);
    EXPECT_EQ(session.SetLamp(true).status, 6);
    fake.lampOn = {0, 2007 & 0xFF};
    EXPECT_EQ(session.SetLamp(true).status, 1);
    EXPECT_TRUE(session.SetLamp(false).ok());
}

TEST_F(SessionTest, WaitsForTheButtonAskedFor) {
    fake.buttons = {0, 1, 0, 3, 2, 1};
    ScannerSession session(kFakeApi, progress);
    ASSERT_TRUE(session.WaitForButton(2).ok());
    EXPECT_EQ(fake.buttons, std::vector<uint8_t>{1});  // presses of 1 and 3 passed over
    EXPECT_EQ(Count("InitialButton"), 1);
    ASSERT_TRUE(session.WaitForButton(0).ok());  // any button
    EXPECT_TRUE(fake.buttons.empty());
    EXPECT_EQ(Count("InitialButton"), 1);  // the poller is started once
}

}  // namespace
}  // namespace s120::clienttest
