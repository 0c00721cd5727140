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

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "driver_library.h"
#include "image_readers.h"
#include "options.h"
#include "scan_plan.h"
#include "tone_curve.h"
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

// The temporary files (NAME.XXXXXX.part) left in a directory.
std::vector<std::string> PartFiles(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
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
    EXPECT_TRUE(PartFiles(dir.path()).empty());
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
    EXPECT_TRUE(PartFiles(dir.path()).empty());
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
    // Under AddressSanitizer freed blocks are held back (up to 256 MB) before they are reused,
    // so the peak would grow with how much the tool allocates and frees over the page, not with
    // what it holds: the tool runs with that hold kept small. Other builds ignore the variable.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string sanitizerOptions =
        (sanitizer && *sanitizer ? std::string(sanitizer) + ":" : std::string()) +
        "quarantine_size_mb=4";
    for (const char* format : {"png", "tiff", "pdf"}) {
        TempDir dir;
        auto peak = [&](const char* length) {
            // The virtual scanner as fast as the host can take its lines: memory is what is
            // measured here, not the scanner's pace.
            const ToolRun run =
                RunTool({"-d", "sim", "--mode", "Color", "--resolution", "1200", "-y", length,
                         "--format", format, "-o", dir.File("s")},
                        {{"S120_SIM_SPEED", "1000"}, {"ASAN_OPTIONS", sanitizerOptions}});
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

// The eleven grey steps of the test chart (x from 0.5 in, 7.5/11 in each, y 3.0-3.4 in), scanned
// in grey at 75 dpi with the options given: the median level of each step's middle.
std::vector<int> GreySteps(const std::vector<std::string>& toneOptions, const std::string& mode) {
    TempDir dir;
    const std::string file = dir.File("steps.pnm");
    std::vector<std::string> args = {"-d", "sim",   "--mode", mode,     "--resolution", "75",
                                     "-l", "0.5in", "-t",     "3.05in", "-x",           "7.5in",
                                     "-y", "0.3in", "-o",     file};
    args.insert(args.end(), toneOptions.begin(), toneOptions.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    if (run.exitStatus != 0)
        return {};
    const DecodedPage page = ReadPnm(file);
    const double stepPixels = page.width / 11.0;
    std::vector<int> medians;
    for (int step = 0; step < 11; ++step) {
        const int middle = static_cast<int>((step + 0.5) * stepPixels);
        std::vector<int> levels;
        for (uint32_t y = 2; y + 2 < page.height; ++y) {
            for (int x = middle - 12; x <= middle + 12; ++x) {
                if (mode == "Lineart") {
                    const uint8_t byte = page.data[y * ((page.width + 7) / 8) + x / 8];
                    levels.push_back((byte & (0x80 >> (x % 8))) ? 0 : 255);  // 1 is dark
                } else {
                    levels.push_back(page.data[y * page.width + x]);
                }
            }
        }
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        medians.push_back(levels[levels.size() / 2]);
    }
    return medians;
}

// The tone controls change the pixels as their curves say: each grey step of the chart comes
// out at the curve's level for the step's level without tone control (within the spread the
// curve makes of the level or two two scans of the same step differ by).
TEST_F(WholeScans, ToneControlsMoveTheGreyStepsAlongTheirCurves) {
    const std::vector<int> plain = GreySteps({}, "Gray");
    ASSERT_EQ(plain.size(), 11u);
    for (size_t i = 1; i < plain.size(); ++i)
        ASSERT_GT(plain[i], plain[i - 1]) << "the steps should rise from black to the paper";

    TempDir dir;
    const std::string curveFile = dir.File("negative.curve");
    {
        std::ofstream out(curveFile);
        out << "# a negative\n";
        for (int v = 0; v < 256; ++v)
            out << 255 - v << (v % 16 == 15 ? "\n" : " ");
    }
    struct Case {
        const char* name;
        std::vector<std::string> options;
        s120client::ToneControls controls;
    };
    std::vector<Case> cases(5);
    cases[0] = {"brightness", {"--brightness", "25"}, {}};
    cases[0].controls.brightness = 25;
    cases[1] = {"contrast", {"--contrast", "40"}, {}};
    cases[1].controls.contrast = 40;
    cases[2] = {"gamma", {"--gamma", "2.2"}, {}};
    cases[2].controls.gamma = 2.2;
    cases[3] = {"darker and flatter", {"--brightness", "-30", "--contrast", "-50"}, {}};
    cases[3].controls.brightness = -30;
    cases[3].controls.contrast = -50;
    cases[4] = {"curve file", {"--tone-curve", curveFile}, {}};
    s120client::ToneCurves negative;
    for (int v = 0; v < 256; ++v)
        negative.channel[0][v] = negative.channel[1][v] = negative.channel[2][v] =
            static_cast<uint8_t>(255 - v);
    cases[4].controls.custom = negative;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const s120client::ToneTable curve =
            s120client::BuildToneCurves(c.controls, ScanMode::Gray).channel[1];
        const std::vector<int> toned = GreySteps(c.options, "Gray");
        ASSERT_EQ(toned.size(), plain.size());
        for (size_t step = 0; step < plain.size(); ++step) {
            const int level = plain[step];
            int spread = 0;
            for (int near = std::max(0, level - 2); near <= std::min(255, level + 2); ++near)
                spread = std::max(spread, std::abs(curve[near] - curve[level]));
            EXPECT_NEAR(toned[step], curve[level], spread + 1)
                << "step " << step << " at level " << level;
        }
    }

    // Line art: the steps at or above the threshold are white, the others black.
    for (const int threshold : {60, 180}) {
        SCOPED_TRACE("threshold " + std::to_string(threshold));
        const std::vector<int> art =
            GreySteps({"--threshold", std::to_string(threshold)}, "Lineart");
        ASSERT_EQ(art.size(), plain.size());
        for (size_t step = 0; step < plain.size(); ++step) {
            if (std::abs(plain[step] - threshold) <= 2)
                continue;  // too near the threshold to tell
            EXPECT_EQ(art[step], plain[step] >= threshold ? 255 : 0) << "step " << step;
        }
    }
}

// The virtual scanner at its real pace, so that a press scheduled at a time of day lands when it
// says; its presses in device milliseconds after the scanner is made.
const EnvironmentChanges kRealPace = {{"S120_SIM_SPEED", "1"}};

// --wait-for-button listens before it asks: a press 6 s after the start (2 s after the prompt)
// scans, and three presses give the three pages of --batch-count 3.
TEST_F(WholeScans, ButtonPressesAfterThePromptAreHeard) {
    TempDir dir;
    EnvironmentChanges env = kRealPace;
    env[kButtonScheduleVariable] = "1@6000+300";
    ToolRun run = RunTool({"-d", "sim", "--resolution", "75", "-x", "20", "-y", "20",
                           "--wait-for-button", "-o", dir.File("x.png")},
                          env);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(FileExists(dir.File("x.png")));

    // Far enough apart that each comes while the tool waits, not while it scans (the scanner
    // reads no button then).
    env[kButtonScheduleVariable] = "1@6000+300,2@30000+300,3@45000+300";
    run = RunTool({"-d", "sim", "--resolution", "75", "-x", "20", "-y", "20",
                   "--batch=" + dir.File("p%d.png"), "--batch-count", "3", "--wait-for-button",
                   "--batch-print"},
                  env);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out,
              dir.File("p1.png") + "\n" + dir.File("p2.png") + "\n" + dir.File("p3.png") + "\n");
}

// Ctrl-C at the batch prompt ends the batch, and says so: nothing is being scanned.
TEST_F(WholeScans, CtrlCAtTheBatchPromptEndsTheBatch) {
    TempDir dir;
    const std::string fifo = dir.File("stdin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int keepOpen = open(fifo.c_str(), O_RDWR);  // no end of input while the tool waits
    ASSERT_GE(keepOpen, 0);
    RunningTool tool({"-d", "sim", "--resolution", "75", "-x", "20", "-y", "20",
                      "--batch=" + dir.File("p%d.png"), "--batch-prompt"},
                     {}, fifo);
    ASSERT_TRUE(tool.WaitForStderr("Place page 1"));
    tool.Signal(SIGINT);
    const ToolRun run = tool.Finish();
    close(keepOpen);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "ending the batch")) << run.err;
    EXPECT_FALSE(Contains(run.err, "stopping the scan")) << run.err;
    EXPECT_FALSE(FileExists(dir.File("p1.png")));
}

// The issue's planted link: -o $T/x.pnm with a symbolic link another user left at
// $T/x.pnm.part writes the scan to x.pnm and nothing through the link. A device as the output
// is written in place, never replaced.
TEST_F(WholeScans, OutputNeitherFollowsAPlantedLinkNorReplacesADevice) {
    TempDir dir;
    const std::string victim = dir.File("victim");
    { std::ofstream(victim) << "not to be written"; }
    ASSERT_EQ(symlink(victim.c_str(), dir.File("x.pnm.part").c_str()), 0);
    ToolRun run = RunTool({"-d", "sim", "--resolution", "75", "-x", "20", "-y", "20", "--mode",
                           "Gray", "-o", dir.File("x.pnm")});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "not to be written");
    EXPECT_EQ(ReadPnm(dir.File("x.pnm")).width, 59u);

    run = RunTool({"-d", "sim", "--resolution", "75", "-x", "20", "-y", "20", "--format", "png",
                   "-o", "/dev/null"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

}  // namespace
}  // namespace s120::tooltest
