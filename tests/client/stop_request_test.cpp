// A session's stop request made from another thread while the session waits in the driver: the
// read loop and the wait for a button end cleanly, the scanner is stopped once, and the process's
// own stop request stays untouched. A withdrawn request lets the next page scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>

#include "fake_driver.h"
#include "recording_writer.h"
#include "scanner_session.h"
#include "stop_request.h"

namespace s120::clienttest {
namespace {

using namespace s120client;

constexpr int kCause = 9;

// What the wrapped exports below reach: the session's stop request, and the latch that tells
// the other thread the driver call it is to interrupt has begun. A wrapped call, once it is in
// progress, waits until the request has been made, so that the request always lands while the
// session is inside the driver.
StopRequest* sessionStop = nullptr;
std::latch* callInProgress = nullptr;
int blockOnCall = 0;  // the call (1 = the first) that waits for the request

void WaitForTheRequest() {
    callInProgress->count_down();
    while (!sessionStop->Requested())
        std::this_thread::yield();
}

int CallsSoFar(const char* name) {
    return static_cast<int>(std::count(fake.calls.begin(), fake.calls.end(), name));
}

int32_t S120_CALL BlockingRead(uint32_t scan, uint8_t* buffer, uint32_t bytes) {
    if (CallsSoFar("ReadScan") + 1 == blockOnCall)
        WaitForTheRequest();
    return FakeReadScan(scan, buffer, bytes);
}

int32_t S120_CALL BlockingButtonPoll(ButtonReport* report) {
    fake.calls.push_back("ReadPushButton");
    if (CallsSoFar("ReadPushButton") == blockOnCall)
        WaitForTheRequest();
    return FakeReadPushButton(report);
}

class StopFromAnotherThread : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = FakeDriver{};
        sessionStop = &stop;
        callInProgress = &inProgress;
    }
    void TearDown() override {
        // A session that never reached the blocking call leaves the other thread waiting.
        if (!inProgress.try_wait())
            inProgress.count_down();
        if (canceller.joinable())
            canceller.join();
        sessionStop = nullptr;
        callInProgress = nullptr;
    }
    // The other thread: makes the request once the blocking call has begun.
    void CancelDuringCall(int call) {
        blockOnCall = call;
        canceller = std::thread([this] {
            inProgress.wait();
            stop.Request(kCause);
        });
    }
    int Count(const std::string& call) const {
        return static_cast<int>(std::count(fake.calls.begin(), fake.calls.end(), call));
    }

    StopRequest stop;
    std::latch inProgress{1};
    std::thread canceller;
    ProgressListener progress;
};

// The request comes while the second ReadScan waits for lines: the lines it returns still reach
// the writer, no further read is made, the scan is stopped once, the page is left unfinished.
TEST_F(StopFromAnotherThread, EndsTheReadLoopAfterTheReadInProgress) {
    DriverApi api = kFakeApi;
    api.ReadScan = &BlockingRead;
    ScannerSession session(api, progress, stop);
    ASSERT_TRUE(session.PowerOn().ok());
    RecordingWriter writer;
    const ScanPlan plan = SmallPlan();  // 37 lines, 5 in each read below
    CancelDuringCall(2);
    const Outcome outcome = session.ScanPage(plan, writer, plan.page.BytesPerLine() * 5);
    EXPECT_EQ(outcome.status, kOutcomeStoppedBase + kCause);
    EXPECT_EQ(outcome.message, "stopped");
    EXPECT_EQ(Count("ReadScan"), 2);
    EXPECT_EQ(Count("StopScan"), 1);
    EXPECT_EQ(fake.calls.back(), "StopScan");
    EXPECT_EQ(writer.begun, 1);
    EXPECT_EQ(writer.ended, 0);
    ASSERT_EQ(writer.data_.size(), plan.page.BytesPerLine() * 10);
    for (size_t i = 0; i < writer.data_.size(); ++i)
        ASSERT_EQ(writer.data_[i], static_cast<uint8_t>(i * 7)) << "byte " << i;
    EXPECT_FALSE(ProcessStopRequest().Requested());
}

// The request comes during the third poll of the buttons, none of them pressed: the wait ends
// with the stop's status, and no scan is set up.
TEST_F(StopFromAnotherThread, EndsAWaitForAButton) {
    DriverApi api = kFakeApi;
    api.ReadPushButton = &BlockingButtonPoll;
    ScannerSession session(api, progress, stop);
    CancelDuringCall(3);
    const Outcome outcome = session.WaitForButton(0);
    EXPECT_EQ(outcome.status, kOutcomeStoppedBase + kCause);
    EXPECT_EQ(Count("ReadPushButton"), 3);
    EXPECT_EQ(Count("SetScanParameter"), 0);
    EXPECT_EQ(Count("StopScan"), 0);
    EXPECT_FALSE(ProcessStopRequest().Requested());
}

// A request made before the page does not claim the scanner (no SetScanParameter, so nothing to
// stop); once withdrawn, the same session scans the next page whole.
TEST(StopRequest, WithdrawnRequestLetsTheNextPageScan) {
    fake = FakeDriver{};
    StopRequest stop;
    EXPECT_EQ(stop.Request(3), 0);
    EXPECT_EQ(stop.Request(kCause), 3);  // the earlier cause, as a signal handler sees it
    ProgressListener progress;
    ScannerSession session(kFakeApi, progress, stop);
    ASSERT_TRUE(session.PowerOn().ok());
    RecordingWriter stopped;
    EXPECT_EQ(session.ScanPage(SmallPlan(), stopped, 3000).status, kOutcomeStoppedBase + kCause);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "SetScanParameter"), 0);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "StopScan"), 0);
    EXPECT_EQ(stopped.begun, 0);

    stop.Clear();
    EXPECT_FALSE(stop.Requested());
    RecordingWriter next;
    const Outcome outcome = session.ScanPage(SmallPlan(), next, 3000);
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(next.ended, 1);
    EXPECT_EQ(next.data_.size(), SmallPlan().page.BytesPerLine() * SmallPlan().page.height);
}

}  // namespace
}  // namespace s120::clienttest
