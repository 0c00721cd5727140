// The tool's batches and Ctrl-C over the client's scanner session, against the client tests'
// stand-in driver: batches that end early keep their completed pages, and the signal handler's
// stop request stops the scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "image_readers.h"
#include "output_file.h"
#include "output_plan.h"
#include "recording_writer.h"
#include "scan_job.h"
#include "scanner_session.h"
#include "stop_signals.h"
#include "tool_runner.h"

namespace s120::tooltest {
namespace {

using namespace s120client;
using namespace s120tool;
using namespace s120::clienttest;

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { fake = FakeDriver{}; }
    int Count(const std::string& call) const {
        return static_cast<int>(std::count(fake.calls.begin(), fake.calls.end(), call));
    }
    Progress progress{false, stderr, false};
};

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
        EXPECT_EQ(outcome.status, 1) << outcome.message;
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
    EXPECT_EQ(outcome.status, 130);
    EXPECT_EQ(Count("ReadScan"), 0);
    EXPECT_EQ(Count("StopScan"), 1);
    EXPECT_TRUE(StopRequested());
}

}  // namespace
}  // namespace s120::tooltest
