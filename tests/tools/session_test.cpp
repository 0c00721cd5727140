// The tool's batches and Ctrl-C over the client's scanner session, against the client tests'
// stand-in driver: batches that end early keep their completed pages, and the signal handler's
// stop request stops the scanner.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "batch_pattern.h"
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

// The names in a directory.
std::vector<std::string> Entries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A device fault the driver reports — at power-on, at the start of the scan or during it, as a
// failed device check (174) or a carriage that does not get where it should (177) — ends the run
// with a sentence and a non-zero status, and leaves no file, whole or partial, in every format.
TEST_F(SessionTest, DeviceFaultsEndTheRunAndLeaveNoFile) {
    struct Fault {
        const char* name;
        void (*arrange)(uint8_t status);
        int exitStatus;
        const char* message174;
        const char* message177;
    } faults[] = {
        {"power-on",
         [](uint8_t status) {
             fake.initializeScanner = {0, status};
         },
         7, "reported a fault (its lamp, its carriage or the USB link)",
         "the carriage could not be parked"},
        {"start",
         [](uint8_t status) {
             fake.startScan = {0, status};
         },
         1, "fault while calibrating or moving to the scan area",
         "the carriage did not reach the scan area"},
        {"read",
         [](uint8_t status) {
             fake.readFailsAfter = 3000;
             fake.readStatus = status;
         },
         1, "fault during the scan", "the carriage stopped moving during the scan"},
    };
    for (const Fault& fault : faults) {
        for (const uint8_t status : {uint8_t{174}, uint8_t{177}}) {
            for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Pdf, ImageFormat::Tiff,
                                             ImageFormat::Jpeg, ImageFormat::Pnm}) {
                SCOPED_TRACE(std::string(fault.name) + " " + std::to_string(status) + " " +
                             std::string(FormatName(format)));
                fake = FakeDriver{};
                fault.arrange(status);
                TempDir dir;
                ToolOptions options;
                options.format = format;
                options.outputFile = dir.File("scan");
                const OutputPlan output = PlanOutput(options);
                auto file = std::make_unique<OutputFile>(output.path);
                ScanPlan plan = SmallPlan();
                plan.page.height = 30;
                ScannerSession session(kFakeApi, progress);
                const Outcome outcome =
                    RunScanJob(session, options, output, plan, progress, std::move(file));
                EXPECT_EQ(outcome.status, fault.exitStatus) << outcome.message;
                const char* sentence = status == 174 ? fault.message174 : fault.message177;
                EXPECT_NE(outcome.message.find(sentence), std::string::npos) << outcome.message;
                EXPECT_NE(outcome.message.find("(driver status " + std::to_string(status) + ")"),
                          std::string::npos)
                    << outcome.message;
                EXPECT_TRUE(Entries(dir.path()).empty());
            }
        }
    }
}

// A scan script that fails is reported; the files stay and the run ends with status 8. It gets
// the file's name as its one argument, never through a shell.
TEST_F(SessionTest, AFailingScanScriptIsReportedAndTheFilesKept) {
    TempDir dir;
    const std::string script = dir.File("script.sh");
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$1\")/ran\"\n"
               "case \"$(basename \"$1\")\" in p2*) exit 3;; esac\n";
    }
    chmod(script.c_str(), 0755);
    ToolOptions options;
    options.batch = true;
    options.batchCount = 3;
    options.format = ImageFormat::Png;
    // A name that would be shell syntax if it were interpolated into a command.
    options.batchPattern = dir.File("p%d; touch $(echo injected).png");
    options.scanScript = script;
    const OutputPlan output = PlanOutput(options);
    ScanPlan plan = SmallPlan();
    plan.page.height = 8;
    ScannerSession session(kFakeApi, progress);
    const Outcome outcome = RunScanJob(
        session, options, output, plan, progress,
        std::make_unique<OutputFile>(ExpandBatchPattern(output.pattern, PageNumber(options, 0))));
    EXPECT_EQ(outcome.status, 8) << outcome.message;
    EXPECT_NE(outcome.message.find("--scan-script failed on 1 file"), std::string::npos)
        << outcome.message;
    for (int page = 1; page <= 3; ++page)
        EXPECT_TRUE(FileExists(ExpandBatchPattern(output.pattern, page))) << page;
    std::ifstream ran(dir.File("ran"));
    std::string line;
    int runs = 0;
    while (std::getline(ran, line)) {
        EXPECT_EQ(line, ExpandBatchPattern(output.pattern, runs + 1));
        ++runs;
    }
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(FileExists("injected")) << "a file name was run as a command";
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
