// The tool's side of the driver's calling order, against a stand-in driver that records every
// call and fails where a case says: what each failure becomes (exit status, message), that the
// scanner is stopped whenever this process claimed it and never when another process holds it,
// that the pages reach the writer whole and in order, buttons, and batches that end early.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_readers.h"
#include "output_file.h"
#include "output_plan.h"
#include "scan_job.h"
#include "scanner_session.h"
#include "stop_signals.h"
#include "tool_runner.h"

namespace s120::tooltest {
namespace {

using namespace s120tool;

// The stand-in driver: results and statuses per export, a record of the calls.
struct FakeDriver {
    struct Result {
        int32_t result = 1;
        uint8_t status = 0;
    };
    Result initializeScanner, setScanParameter, startScan, stopScan, lampOn;
    int stopScanFailures = 0;         // StopScan fails this many times first
    uint64_t readFailsAfter = ~0ull;  // ReadScan fails once this many bytes are delivered
    uint8_t readStatus = 157;
    int startFailsOnCall = 0;      // StartScan fails on this call (1 = the first); 0 never
    std::vector<uint8_t> buttons;  // codes ReadPushButton reports, one per call, 0 for none

    uint8_t status = 0;
    uint64_t delivered = 0;
    int startCalls = 0;
    std::vector<std::string> calls;
    std::vector<uint32_t> readSizes;
};

FakeDriver fake;

int32_t Answer(const char* name, const FakeDriver::Result& result) {
    fake.calls.push_back(name);
    fake.status = result.status;
    return result.result;
}

int32_t S120_CALL FakeInitializeDriver() {
    fake.calls.push_back("InitializeDriver");
    return 1;
}
int32_t S120_CALL FakeTerminateDriver() {
    fake.calls.push_back("TerminateDriver");
    return 1;
}
int32_t S120_CALL FakeInitializeScanner() {
    return Answer("InitializeScanner", fake.initializeScanner);
}
int32_t S120_CALL FakeGetScannerAbility(AbilityInfo* info) {
    *info = AbilityInfo{};
    info->maxWidth = 2552;
    info->maxLength = 3510;
    return 1;
}
int32_t S120_CALL FakeGetScannerAbilityEx(AbilityInfoEx* info) {
    *info = AbilityInfoEx{};
    return 1;
}
int32_t S120_CALL FakeSetScanParameter(ScanRequest*) {
    return Answer("SetScanParameter", fake.setScanParameter);
}
int32_t S120_CALL FakeStartScan() {
    ++fake.startCalls;
    fake.delivered = 0;
    if (fake.startFailsOnCall == fake.startCalls)
        return Answer("StartScan", {0, 174});
    return Answer("StartScan", fake.startScan);
}
// The stream is a counter, so a lost, doubled or reordered piece shows.
int32_t S120_CALL FakeReadScan(uint32_t, uint8_t* buffer, uint32_t bytes) {
    fake.calls.push_back("ReadScan");
    fake.readSizes.push_back(bytes);
    fake.status = 0;
    if (fake.delivered + bytes > fake.readFailsAfter) {
        fake.status = fake.readStatus;
        return 0;
    }
    for (uint32_t i = 0; i < bytes; ++i)
        buffer[i] = static_cast<uint8_t>((fake.delivered + i) * 7);
    fake.delivered += bytes;
    return 1;
}
int32_t S120_CALL FakeStopScan() {
    if (fake.stopScanFailures > 0) {
        --fake.stopScanFailures;
        return Answer("StopScan", {0, 158});
    }
    return Answer("StopScan", fake.stopScan);
}
int32_t S120_CALL FakeGetScannerStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* status) {
    *a = *b = *c = 0;
    *status = fake.status;
    fake.status = 0;
    return 1;
}
int32_t S120_CALL FakeLampOn() {
    return Answer("LampOn", fake.lampOn);
}
int32_t S120_CALL FakeLampOff() {
    return Answer("LampOff", {1, 0});
}
int32_t S120_CALL FakeSetPowerSaveTime(uint32_t) {
    return Answer("SetPowerSaveTime", {1, 0});
}
int32_t S120_CALL FakeInitialButton(ButtonInfo* info) {
    fake.calls.push_back("InitialButton");
    *info = ButtonInfo{3, 3, 4};
    return 1;
}
int32_t S120_CALL FakeReadPushButton(ButtonReport* report) {
    *report = ButtonReport{};
    if (!fake.buttons.empty()) {
        const uint8_t code = fake.buttons.front();
        fake.buttons.erase(fake.buttons.begin());
        if (code != 0) {
            report->pressFlag = 0x81;
            report->buttonCode = code;
            report->pressed = 1;
        }
    }
    return 1;
}

int32_t S120_CALL FakeSetGammaTable(const uint8_t* table, uint32_t channel, uint32_t count) {
    // The tool sets the identity for all three channels before each scan.
    EXPECT_EQ(channel, 0u);
    EXPECT_EQ(count, 256u);
    for (uint32_t v = 0; v < count; ++v)
        EXPECT_EQ(table[v], v);
    return 1;
}

const DriverApi kFakeApi = {FakeInitializeDriver,
                            FakeTerminateDriver,
                            FakeInitializeScanner,
                            FakeGetScannerAbility,
                            FakeGetScannerAbilityEx,
                            FakeSetScanParameter,
                            FakeStartScan,
                            FakeReadScan,
                            FakeStopScan,
                            FakeGetScannerStatus,
                            FakeLampOn,
                            FakeLampOff,
                            FakeSetPowerSaveTime,
                            FakeInitialButton,
                            FakeReadPushButton,
                            FakeSetGammaTable};

// A writer that keeps what it is given.
class RecordingWriter final : public ImageWriter {
  public:
    void BeginPage(const PageFormat& page) override {
        page_ = page;
        ++begun;
    }
    void WriteLines(const uint8_t* data, uint32_t lines) override {
        data_.insert(data_.end(), data, data + lines * page_.BytesPerLine());
    }
    void EndPage() override { ++ended; }
    void AbortPage() override {}
    void Finish() override {}

    std::vector<uint8_t> data_;
    PageFormat page_;
    int begun = 0, ended = 0;
};

ScanPlan SmallPlan() {
    ScanPlan plan;
    plan.page = PageFormat{100, 37, 3, 8, 150, 150};
    plan.request.wPixels = 100;
    plan.request.wLines = 37;
    return plan;
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { fake = FakeDriver{}; }
    int Count(const std::string& call) const {
        return static_cast<int>(std::count(fake.calls.begin(), fake.calls.end(), call));
    }
    Progress progress{false, stderr, false};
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
         1, "a transfer to the scanner failed", 1},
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
        EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.message;
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
        EXPECT_EQ(Count("StopScan"), c.stopScans);
    }
}

TEST_F(SessionTest, LampRefusedOrFailed) {
    fake.lampOn = {1, 162};
    ScannerSession session(kFakeApi, progress);
    EXPECT_EQ(session.SetLamp(true).exitStatus, 6);
    fake.lampOn = {0, 2007 & 0xFF};
    EXPECT_EQ(session.SetLamp(true).exitStatus, 1);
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

// A batch into one PDF whose third page fails: the two pages before are kept in the file and
// the failure is what the run reports. A numbered batch keeps the files of completed pages
// and leaves no unfinished one.
TEST_F(SessionTest, BatchThatFailsKeepsTheCompletedPages) {
    for (bool oneFile : {true, false}) {
        SCOPED_TRACE(oneFile ? "one PDF" : "numbered files");
        fake = FakeDriver{};
        fake.startFailsOnCall = 3;
        TempDir dir;
        ToolOptions options;
        options.batch = true;
        options.batchCount = 5;
        options.format = ImageFormat::Pdf;
        if (oneFile)
            options.outputFile = dir.File("all.pdf");
        else
            options.batchPattern = dir.File("p%d.pdf");
        const OutputPlan output = PlanOutput(options);
        auto file = std::make_unique<OutputFile>(oneFile ? output.path : dir.File("p1.pdf"));
        ScanPlan plan = SmallPlan();
        plan.page.height = 8;
        ScannerSession session(kFakeApi, progress);
        const Outcome outcome =
            RunScanJob(session, options, output, plan, progress, std::move(file));
        EXPECT_EQ(outcome.exitStatus, 1) << outcome.message;
        if (oneFile) {
            EXPECT_EQ(ReadPdf(dir.File("all.pdf")).size(), 2u);
            EXPECT_FALSE(FileExists(dir.File("all.pdf.part")));
        } else {
            EXPECT_EQ(ReadPdf(dir.File("p2.pdf")).size(), 1u);
            EXPECT_FALSE(FileExists(dir.File("p3.pdf")));
            EXPECT_FALSE(FileExists(dir.File("p3.pdf.part")));
        }
    }
}

// Ctrl-C in the middle of a page: the scan is stopped through the driver, the status is 130.
// (Last in this file: the stop request stays set for the rest of the process.)
TEST_F(SessionTest, StopRequestMidPageStopsTheScanner) {
    InstallStopSignals();
    RecordingWriter writer;
    ScanPlan plan = SmallPlan();
    plan.page.height = 1000;
    // The stand-in's ReadScan cannot raise the signal itself; the signal comes before the first
    // read, after the scan has started, as a Ctrl-C during shading does.
    struct RaiseOnStart {
        static int32_t S120_CALL Start() {
            raise(SIGINT);
            return FakeStartScan();
        }
    };
    DriverApi api = kFakeApi;
    api.StartScan = &RaiseOnStart::Start;
    ScannerSession stopping(api, progress);
    const Outcome outcome = stopping.ScanPage(plan, writer, 300 * 20);
    EXPECT_EQ(outcome.exitStatus, 130);
    EXPECT_EQ(Count("ReadScan"), 0);
    EXPECT_EQ(Count("StopScan"), 1);
    EXPECT_TRUE(StopRequested());
}

}  // namespace
}  // namespace s120::tooltest
