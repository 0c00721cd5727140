// s120-scan on whole scans of the virtual scanner: what the tool writes against a scan of the
// same request through the library, Ctrl-C in the middle of a scan, a batch on button presses,
// the progress line in a real terminal, and peak memory against the page size.
//
// These need the scan path of the driver (InitializeScanner, StartScan, ReadScan); they are
// registered disabled, under the label needs-scan, until it is there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <array>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "driver_library.h"
#include "image_readers.h"
#include "options.h"
#include "scan_plan.h"
#include "tool_runner.h"

namespace s120::tooltest {
namespace {

using s120client::ScanMode;

// The virtual scanner's schedule of button presses for a process (its settings come from the
// environment).
constexpr char kButtonScheduleVariable[] = "S120_SIM_BUTTONS";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class WholeScans : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The tool runs and this process's own scans share the lock and the scan flag.
        for (const auto& [name, value] : BaseEnvironment()) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        setenv("S120_DEVICE", "sim", 1);
        // The virtual scanner's mechanics and optics at eight times real speed: the scans stay
        // long enough to interrupt, and the suite stays short.
        setenv("S120_SIM_SPEED", "8", 1);
        // Without sensor noise the tool's scans and this process's scans of the same request
        // are the same bytes.
        setenv("S120_SIM_NOISE", "0", 1);
        std::string error;
        library = s120client::DriverLibrary::Load(&error).release();
        ASSERT_TRUE(library) << error;
        ASSERT_EQ(library->api().InitializeDriver(), 1);
        ASSERT_EQ(library->api().InitializeScanner(), 1);
    }
    static void TearDownTestSuite() {
        if (library)
            library->api().TerminateDriver();
        delete library;
        library = nullptr;
    }

    // The same request through the exports: the bytes of the whole page.
    static std::vector<uint8_t> LibraryScan(const s120client::ScanPlan& plan) {
        const s120client::DriverApi& api = library->api();
        ScanRequest request = plan.request;
        std::array<uint8_t, 256> identity{};
        for (size_t v = 0; v < identity.size(); ++v)
            identity[v] = static_cast<uint8_t>(v);
        EXPECT_EQ(api.SetGammaTable(identity.data(), 0, 256), 1);
        EXPECT_EQ(api.SetScanParameter(&request), 1);
        EXPECT_EQ(api.StartScan(), 1);
        std::vector<uint8_t> data(plan.page.BytesPerLine() * plan.page.height);
        EXPECT_EQ(api.ReadScan(0, data.data(), static_cast<uint32_t>(data.size())), 1);
        EXPECT_EQ(api.StopScan(), 1);
        return data;
    }

    static s120client::DriverLibrary* library;
};

s120client::DriverLibrary* WholeScans::library = nullptr;

struct FormatCase {
    std::string format;
    std::string mode;
    int depth;
};

class FormatScans : public WholeScans, public ::testing::WithParamInterface<const char*> {};

// Each format with every mode and depth it accepts: the file read back holds the library's
// scan of the same request (JPEG: close to it). One format per case, so they run side by side.
TEST_P(FormatScans, EveryModeAndDepthHoldsTheLibrarysScan) {
    std::vector<FormatCase> cases;
    const char* format = GetParam();
    for (const char* mode : {"Color", "Gray"}) {
        cases.push_back({format, mode, 8});
        if (std::string(format) != "jpeg")
            cases.push_back({format, mode, 16});
    }
    cases.push_back({format, "Lineart", 1});
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.format + " " + c.mode + " " + std::to_string(c.depth));
        TempDir dir;
        const std::string file = dir.File("scan." + c.format);
        std::vector<std::string> args = {"-d", "sim", "--mode", c.mode, "--resolution", "100",
                                         "-l", "20",  "-t",     "30",   "-x",           "40",
                                         "-y", "25",  "-o",     file};
        if (c.mode != "Lineart")
            args.insert(args.end(), {"--depth", std::to_string(c.depth)});
        const ToolRun run = RunTool(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;

        s120tool::ToolOptions options;
        options.mode = s120tool::ParseMode("--mode", c.mode);
        options.depth = c.depth;
        options.resolution = 100;
        options.window = {s120tool::ParseLength("-l", "20"), s120tool::ParseLength("-t", "30"),
                          s120tool::ParseLength("-x", "40"), s120tool::ParseLength("-y", "25")};
        const s120client::ScanPlan plan = s120client::PlanScan(options, s120client::BedSize{});
        const std::vector<uint8_t> expected = LibraryScan(plan);
        // The window holds the chart's white: a page without light would match as well.
        ASSERT_FALSE(expected.empty());
        EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 0x80);

        DecodedPage page;
        if (c.format == "pnm")
            page = ReadPnm(file);
        else if (c.format == "png")
            page = ReadPng(file);
        else if (c.format == "tiff")
            page = ReadTiff(file).at(0);
        else if (c.format == "pdf")
            page = ReadPdf(file).at(0);
        else
            page = ReadJpeg(file);
        EXPECT_EQ(page.width, plan.page.width);
        EXPECT_EQ(page.height, plan.page.height);
        if (c.format == "jpeg" && c.mode == "Lineart")
            continue;  // a one-bit page as grey JPEG; its geometry is what can be compared
        ASSERT_EQ(page.data.size(), expected.size());
        // The tool's scanner is another process's virtual scanner, carried and warmed
        // differently: the same page within a level or two, not the same bytes. Samples are
        // compared in 8-bit levels (16-bit samples little-endian, as the driver delivers them);
        // one-bit pages by the share of differing bits.
        double error = 0;
        size_t samples = 0;
        if (c.mode == "Lineart") {
            for (size_t i = 0; i < expected.size(); ++i)
                error += __builtin_popcount(page.data[i] ^ expected[i]);
            samples = expected.size() * 8;
        } else if (c.depth == 16) {
            for (size_t i = 0; i + 1 < expected.size(); i += 2) {
                const int a = page.data[i] | page.data[i + 1] << 8;
                const int b = expected[i] | expected[i + 1] << 8;
                error += std::abs(a - b) / 257.0;
            }
            samples = expected.size() / 2;
        } else {
            for (size_t i = 0; i < expected.size(); ++i)
                error += std::abs(int(page.data[i]) - int(expected[i]));
            samples = expected.size();
        }
        const double limit = c.mode == "Lineart" ? 0.02 : c.format == "jpeg" ? 6.0 : 2.0;
        EXPECT_LT(error / samples, limit);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatScans,
                         ::testing::Values("pnm", "png", "tiff", "jpeg", "pdf"));

// Ctrl-C in the middle of a scan: the tool stops the scan through the driver, removes the
// unfinished file and ends with 130; another process can scan at once.
TEST_F(WholeScans, CtrlCMidScanStopsCleanlyAndTheNextScanWorks) {
    TempDir dir;
    const std::string file = dir.File("big.png");
    {
        RunningTool tool({"-d", "sim", "-p", "--mode", "Color", "--resolution", "600", "-o", file});
        ASSERT_TRUE(tool.WaitForStderr("scanning"));
        tool.Signal(SIGINT);
        const ToolRun run = tool.Finish();
        EXPECT_EQ(run.exitStatus, 130) << run.err;
        EXPECT_TRUE(Contains(run.err, "stopping the scan")) << run.err;
        EXPECT_TRUE(Contains(run.err, "parked")) << run.err;
    }
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(FileExists(file + ".part"));
    const ToolRun next = RunTool(
        {"-d", "sim", "--resolution", "75", "-x", "20", "-y", "20", "-o", dir.File("s.png")});
    EXPECT_EQ(next.exitStatus, 0) << next.err;
    EXPECT_TRUE(FileExists(dir.File("s.png")));
}

// A second Ctrl-C ends the tool at once, and still leaves no unfinished file.
TEST_F(WholeScans, SecondCtrlCQuitsAtOnce) {
    TempDir dir;
    const std::string file = dir.File("big.tif");
    RunningTool tool({"-d", "sim", "-p", "--resolution", "1200", "-o", file});
    ASSERT_TRUE(tool.WaitForStderr("scanning"));
    tool.Signal(SIGINT);
    ASSERT_TRUE(tool.WaitForStderr("stopping the scan"));
    tool.Signal(SIGINT);
    const ToolRun run = tool.Finish();
    EXPECT_EQ(run.exitStatus, 130);
    EXPECT_FALSE(FileExists(file + ".part"));
}

// A batch on the scanner's buttons: one page per press of button 2; presses of other buttons
// are ignored; the batch ends after --batch-count pages.
TEST_F(WholeScans, BatchScansOnePagePerButtonPress) {
    TempDir dir;
    // Button 2 pressed every 2 s for two minutes, button 1 in between: the tool takes two
    // pages from the presses of button 2 it is ready for, however long its power-on takes.
    std::string schedule;
    for (int k = 0; k < 60; ++k) {
        schedule += (k ? "," : "") + std::string("2@") + std::to_string(4000 + 2000 * k) +
                    "+400,1@" + std::to_string(5000 + 2000 * k) + "+400";
    }
    const ToolRun run = RunTool({"-d", "sim", "--resolution", "75", "-x", "30", "-y", "30",
                                 "--batch=" + dir.File("p%d.png"), "--wait-for-button=2",
                                 "--batch-count", "2", "--batch-print"},
                                {{kButtonScheduleVariable, schedule}});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, dir.File("p1.png") + "\n" + dir.File("p2.png") + "\n");
    EXPECT_EQ(ReadPng(dir.File("p2.png")).width, 88u);
    EXPECT_FALSE(FileExists(dir.File("p3.png")));
}

// The pages of a batch into one PDF and one TIFF.
TEST_F(WholeScans, BatchIntoOneMultiPageFile) {
    for (const char* name : {"all.pdf", "all.tif"}) {
        TempDir dir;
        const ToolRun run = RunTool({"-d", "sim", "--resolution", "75", "-x", "30", "-y", "30",
                                     "--batch", "--batch-count", "3", "-o", dir.File(name)});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const size_t pages = std::string(name) == "all.pdf" ? ReadPdf(dir.File(name)).size()
                                                            : ReadTiff(dir.File(name)).size();
        EXPECT_EQ(pages, 3u) << name;
    }
}

// -p in a real terminal: one line that is redrawn with a moving percentage.
TEST_F(WholeScans, ProgressIsOneUpdatingLineInATerminal) {
    TempDir dir;
    const std::string session = "s120-progress-" + std::to_string(getpid());
    // A tmux server started earlier by another process has that process's environment: the
    // command names every variable it depends on, its lock its own.
    std::string command =
        std::string("env S120_DEVICE=sim S120_SETTINGS=/nonexistent ") +
        "S120_LOCK_NAME=" + session + " S120_SIM_SPEED=8 S120_SIM_BUTTONS= " + S120_TOOL_PATH +
        " -p --resolution 600 -o " + dir.File("t.png") + "; echo EXIT=$?; sleep 60";
    ASSERT_EQ(
        std::system(
            ("tmux new-session -d -s " + session + " -x 150 -y 20 '" + command + "'").c_str()),
        0);
    auto capture = [&] {
        std::string text;
        FILE* pane = popen(("tmux capture-pane -p -t " + session).c_str(), "r");
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pane)) > 0)
            text.append(buffer, got);
        pclose(pane);
        return text;
    };
    std::vector<std::string> seen;
    std::string pane;
    for (int i = 0; i < 6000 && !Contains(pane, "EXIT="); ++i) {
        pane = capture();
        if (Contains(pane, "scanning"))
            seen.push_back(pane);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::system(("tmux kill-session -t " + session).c_str());
    EXPECT_TRUE(Contains(pane, "EXIT=0")) << pane;
    ASSERT_GE(seen.size(), 2u);
    // Never two scanning lines at once: the line is redrawn, not repeated.
    for (const std::string& shot : seen) {
        size_t count = 0;
        for (size_t at = shot.find("scanning"); at != std::string::npos;
             at = shot.find("scanning", at + 1))
            ++count;
        EXPECT_LE(count, 1u) << shot;
    }
    EXPECT_NE(seen.front(), seen.back()) << "the percentage never moved";
}

// Memory stays flat in the page size: a full-bed 1200-dpi colour page costs about what a
// quarter of it does, per format.
TEST_F(WholeScans, PeakMemoryIsFlatInThePageSize) {
    for (const char* format : {"png", "tiff"}) {
        TempDir dir;
        auto peak = [&](const char* length) {
            // The virtual scanner as fast as the host can take its lines: memory is what is
            // measured here, not the scanner's pace.
            const ToolRun run = RunTool({"-d", "sim", "--mode", "Color", "--resolution", "1200",
                                         "-y", length, "--format", format, "-o", dir.File("s")},
                                        {{"S120_SIM_SPEED", "1000"}});
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            return run.peakRssKb;
        };
        const long quarter = peak("74.3");
        const long full = peak("297.18");
        RecordProperty(std::string("peak_rss_kb_full_") + format, std::to_string(full));
        RecordProperty(std::string("peak_rss_kb_quarter_") + format, std::to_string(quarter));
        std::printf("%s: peak RSS %ld KiB for a full bed, %ld KiB for a quarter\n", format, full,
                    quarter);
        EXPECT_LT(full - quarter, 16 * 1024) << format;
    }
}

}  // namespace
}  // namespace s120::tooltest
