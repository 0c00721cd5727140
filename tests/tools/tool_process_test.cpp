// s120-scan run as a process, for what needs no scan: option errors and their messages, the
// help, the device list, the output checked before the scanner is touched, a busy scanner, no
// scanner, and -n.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "driver_library.h"
#include "output_file.h"
#include "tool_runner.h"

namespace s120::tooltest {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const EnvironmentChanges kVirtual = {{"S120_DEVICE", "sim"}};

// Every refused option or combination: exit status 2, a message naming the problem, nothing
// on stdout, and the scanner never touched (the virtual scanner's trace is never opened).
TEST(ToolOptions, RefusedWithStatusTwoAndAMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"stray"}, "stray"},
        {{"--mode", "Halftone"}, "is not one of Color, Gray, Lineart"},
        {{"--resolution", "2400"}, "out of range; the scanner does 75..1200dpi"},
        {{"--resolution", "abc"}, "is not a resolution"},
        {{"--depth", "12"}, "is not one of 8, 16"},
        {{"--depth", "16", "--mode", "Lineart"}, "Lineart scans have 1 bit per pixel"},
        {{"--depth", "1"}, "needs --mode Lineart"},
        {{"-x", "10furlongs"}, "unit 'furlongs'"},
        {{"-l", "-3"}, "negative"},
        {{"--window", "1,2,3"}, "LEFT,TOP,WIDTH,LENGTH"},
        {{"--window", "0,0,10,10", "-x", "5"}, "not both"},
        {{"--format", "gif"}, "is not one of pnm, png, tiff, jpeg, pdf"},
        {{"-L", "--format", "png"}, "'text' or 'json'"},
        {{"-o", "scan.xyz"}, "cannot tell the image format"},
        {{"--depth", "16", "-o", "scan.jpg"}, "JPEG holds 8 bits per sample"},
        {{"--depth", "16", "--format", "jpeg", "-o", "scan"}, "JPEG holds 8 bits per sample"},
        {{"--batch"}, "a flatbed cannot tell when the next page is on the glass"},
        {{"--batch-count", "2"}, "need --batch"},
        {{"--batch=p%s.png", "--batch-count", "2"}, "may hold only %d"},
        {{"--batch=all.png", "--batch-count", "2"}, "put %d in the name"},
        {{"--batch", "--batch-count", "2", "-o", "all.png"}, "holds several pages"},
        {{"--wait-for-button=4"}, "out of range"},
        {{"--lamp", "dim"}, "is not on or off"},
        {{"--power-save", "300"}, "out of range"},
        {{"-d", ""}, "the name is empty"},
        {{"-d", "sim:/nonexistent/scene.png"}, "cannot read the scene image"},
        {{"-x", "0.01", "-o", "tiny.png"}, "holds no whole"},
        {{"-t", "300", "-y", "10", "-o", "tiny.png"},
         "lies past the bed: its top edge (-t) at 300.00mm is beyond the bed's bottom edge at "
         "297.18mm"},
        {{"-l", "300", "-o", "tiny.png"},
         "its left edge (-l) at 300.00mm is beyond the bed's right edge at 216.07mm"},
        {{"--threshold", "100"}, "--threshold applies to --mode Lineart"},
        {{"--mode", "Lineart", "--threshold", "300"}, "out of range"},
        {{"--brightness", "101"}, "out of range"},
        {{"--contrast", "x"}, "is not a whole number"},
        {{"--gamma", "20"}, "out of range (0.1..10)"},
        {{"--tone-curve", "/nonexistent/curve"}, "cannot read the curve file"},
        {{"--page", "b4"}, "is not one of a4, a5, letter"},
        {{"--page", "a4", "--window", "0,0,10,10"}, "either --window or --page"},
        {{"--pdf-compression", "lzw"}, "is not jpeg or flate"},
        {{"--pdf-compression", "jpeg", "--depth", "16", "-o", "scan.pdf"}, "holds 8-bit colour"},
        {{"--jpeg-quality", "0"}, "out of range"},
        {{"-i", "/nonexistent/profile.icc"}, "--icc-profile: cannot read the ICC profile"},
        {{"--scan-script", "/nonexistent/script", "-o", "scan.png"}, "is not an executable file"},
        {{"--scan-script", "s120-no-such-program", "-o", "scan.png"}, "is not found in PATH"},
        {{"--scan-script", "true"}, "--scan-script runs on the files written"},
        {{"--batch=p%D.png", "--batch-count", "2"}, "may hold only %d"},
        {{"--batch-double"}, "need --batch"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        EnvironmentChanges env = kVirtual;
        env["S120_SIM_TRACE"] = dir.File("trace");
        std::vector<std::string> args = c.args;
        const ToolRun run = [&] {
            // Relative output names land in the test's directory.
            std::vector<std::string> withDir = args;
            for (std::string& arg : withDir) {
                if (arg == "scan.xyz" || arg == "scan.jpg" || arg == "scan" || arg == "all.png" ||
                    arg == "tiny.png" || arg == "scan.pdf" || arg == "scan.png")
                    arg = dir.File(arg);
            }
            return RunTool(withDir, env);
        }();
        std::string label;
        for (const std::string& arg : args)
            label += arg + " ";
        EXPECT_EQ(run.exitStatus, 2) << label << "\n" << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << label << "\n" << run.err;
        EXPECT_TRUE(Contains(run.err, "s120-scan: ")) << label;
        EXPECT_TRUE(run.out.empty()) << label;
        // A scan-area error is found after the driver is loaded but before any transfer.
        const std::string trace = FileExists(dir.File("trace")) ? ReadAll(dir.File("trace")) : "";
        EXPECT_TRUE(trace.empty()) << label << ": the scanner was used:\n" << trace;
    }
}

TEST(ToolOptions, HelpNamesEveryOptionAndTheExitStatuses) {
    const ToolRun run = RunTool({"--help"});
    EXPECT_EQ(run.exitStatus, 0);
    for (const char* option : {"--device-name",
                               "--list-devices",
                               "--mode",
                               "--resolution",
                               "--depth",
                               "-l ",
                               "-t ",
                               "-x ",
                               "-y ",
                               "--window",
                               "--format",
                               "--output-file",
                               "--progress",
                               "--batch",
                               "--batch-count",
                               "--batch-prompt",
                               "--wait-for-button",
                               "--dont-scan",
                               "--lamp",
                               "--power-save",
                               "--test",
                               "--all-options",
                               "--help",
                               "--version",
                               "--verbose",
                               "--icc-profile",
                               "--buffer-size",
                               "--brightness",
                               "--contrast",
                               "--gamma",
                               "--tone-curve",
                               "--threshold",
                               "--page",
                               "--preview",
                               "--auto-crop",
                               "--photos",
                               "--ocr",
                               "--pdf-compression",
                               "--jpeg-quality",
                               "--scan-script",
                               "--batch-double",
                               "Exit status",
                               "docs/linux-usb.md"}) {
        EXPECT_TRUE(Contains(run.out, option)) << option;
    }
}

TEST(ToolOptions, VersionOfToolAndDriver) {
    const ToolRun run = RunTool({"-V"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(Contains(run.out, "s120-scan 1.27")) << run.out;
    EXPECT_TRUE(Contains(run.out, "driver libs120 1.27")) << run.out;
}

TEST(DeviceList, ShowsTheVirtualScannerAsTextJsonAndFormatted) {
    const EnvironmentChanges noUsb = {{"S120_VENDOR_ID", "0001"}};
    ToolRun run = RunTool({"-L"}, noUsb);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "device `sim' is a VORTANE ZN0700 virtual flatbed scanner"))
        << run.out;

    run = RunTool({"--list-devices", "--format=json"}, noUsb);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const nlohmann::json list = nlohmann::json::parse(run.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "sim");
    EXPECT_EQ(list[0]["model"], "ZN0700");
    EXPECT_EQ(list[0]["vendor"], "VORTANE");

    run = RunTool({"-f", "%i:%d:%m%n"}, noUsb);
    EXPECT_EQ(run.out, "0:sim:ZN0700\n");
}

// The README's first command, and the same with -d instead of the environment.
TEST(ScannerInfo, FromTheVirtualScanner) {
    for (const auto& [args, env] :
         std::vector<std::pair<std::vector<std::string>, EnvironmentChanges>>{
             {{"--info"}, kVirtual}, {{"-d", "sim", "--info"}, {}}}) {
        const ToolRun run = RunTool(args, env);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(Contains(run.out, "model:       ZN0700")) << run.out;
        EXPECT_TRUE(Contains(run.out, "bed:         8.51 x 11.70 in")) << run.out;
    }
}

TEST(ScannerInfo, AllOptionsWithRangesAndTheValuesOfThisRun) {
    const ToolRun run = RunTool({"-d", "sim", "-A", "--mode", "gray", "--resolution", "600"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "All options specific to device `sim'")) << run.out;
    EXPECT_TRUE(Contains(run.out, "--mode Color|Gray|Lineart [Gray]")) << run.out;
    EXPECT_TRUE(Contains(run.out, "--resolution 75..1200dpi [600]")) << run.out;
    EXPECT_TRUE(Contains(run.out, "-x 0..216.07mm")) << run.out;

    // The tone controls with this run's values; the threshold only for line art.
    const ToolRun tone =
        RunTool({"-d", "sim", "-A", "--brightness", "10", "--gamma", "1.5", "--page", "a5"});
    EXPECT_EQ(tone.exitStatus, 0) << tone.err;
    EXPECT_TRUE(Contains(tone.out, "--brightness -100..100 [10]")) << tone.out;
    EXPECT_TRUE(Contains(tone.out, "--gamma 0.1..10 [1.50]")) << tone.out;
    EXPECT_TRUE(Contains(tone.out, "--threshold 0..255 [inactive]")) << tone.out;
    EXPECT_TRUE(Contains(tone.out, "--page a4|a5|letter [a5]")) << tone.out;
    EXPECT_TRUE(Contains(tone.out, "tone: brightness 10, contrast 0, gamma 1.50")) << tone.out;
}

TEST(NoScanner, StatusFourAndAHint) {
    // A vendor ID no device has: the search finds nothing whatever is plugged in here.
    const ToolRun run = RunTool({"--info"}, {{"S120_VENDOR_ID", "0001"}});
    EXPECT_EQ(run.exitStatus, 4) << run.err;
    EXPECT_TRUE(Contains(run.err, "no scanner found")) << run.err;
    EXPECT_TRUE(Contains(run.err, "-d sim")) << run.err;
}

// A file that cannot be written is reported before the scanner moves: the virtual scanner's
// trace shows no transfer at all.
TEST(OutputFile, UnwritableIsStatusThreeBeforeAnyDeviceWork) {
    TempDir dir;
    const std::string trace = dir.File("trace");
    const ToolRun run =
        RunTool({"-d", "sim", "-o", dir.File("missing/dir/scan.png")}, {{"S120_SIM_TRACE", trace}});
    EXPECT_EQ(run.exitStatus, 3) << run.err;
    EXPECT_TRUE(Contains(run.err, "cannot write")) << run.err;
    EXPECT_TRUE(Contains(run.err, "scan.png")) << run.err;
    EXPECT_FALSE(FileExists(trace) && !ReadAll(trace).empty()) << ReadAll(trace);
}

// A directory named as the output is refused before the scanner moves, as is one whose
// directory does not exist.
TEST(OutputFile, ADirectoryIsRefusedBeforeAnyDeviceWork) {
    TempDir dir;
    const std::string trace = dir.File("trace");
    ASSERT_EQ(mkdir(dir.File("d").c_str(), 0755), 0);
    const ToolRun run =
        RunTool({"-d", "sim", "--format", "png", "-o", dir.File("d")}, {{"S120_SIM_TRACE", trace}});
    EXPECT_EQ(run.exitStatus, 3) << run.err;
    EXPECT_TRUE(Contains(run.err, "it is a directory")) << run.err;
    EXPECT_FALSE(FileExists(trace) && !ReadAll(trace).empty()) << ReadAll(trace);
}

// The temporary file is created under a name of its own, exclusively: a symbolic link another
// user planted where the file's temporary name used to be (NAME.part) is left alone and never
// written through; the new file is a plain file of this user's with the umask's mode.
TEST(OutputFile, TemporaryNamesAreCreatedExclusively) {
    TempDir dir;
    const std::string victim = dir.File("victim");
    { std::ofstream(victim) << "not to be written"; }
    const std::string target = dir.File("x.pnm");
    ASSERT_EQ(symlink(victim.c_str(), (target + ".part").c_str()), 0);
    const mode_t umaskWas = umask(022);
    {
        s120tool::OutputFile file(target);
        struct stat info {};
        ASSERT_EQ(lstat(file.temporaryPath().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0644u);
        EXPECT_NE(file.temporaryPath(), target + ".part");
        std::fputs("P5\n1 1\n255\n", file.stream());
        file.Commit();
    }
    umask(umaskWas);
    EXPECT_EQ(ReadAll(victim), "not to be written");
    struct stat info {};
    ASSERT_EQ(lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadAll(target), "P5\n1 1\n255\n");
    // Two files of the same name at once get two temporary names.
    s120tool::OutputFile first(dir.File("y.png")), second(dir.File("y.png"));
    EXPECT_NE(first.temporaryPath(), second.temporaryPath());
}

// Another process scanning: the tool reports it as busy (162) with status 6, and a failed run
// leaves an existing output file as it was and no unfinished file behind.
TEST(BusyScanner, ReportedAsBusyAndTheOldFileKept) {
    TempDir dir;
    const std::string lockName = "s120-tool-busy-" + std::to_string(getpid());
    setenv("S120_LOCK_NAME", lockName.c_str(), 1);
    setenv("S120_DEVICE", "sim", 1);
    setenv("S120_SETTINGS", "/nonexistent", 1);
    std::string error;
    auto library = s120client::DriverLibrary::Load(&error);
    ASSERT_TRUE(library) << error;
    const s120client::DriverApi& api = library->api();
    ASSERT_EQ(api.InitializeDriver(), 1);
    ScanRequest request{};
    request.wWidth = 300;
    request.wLength = 300;
    request.wPixels = 300;
    request.wLines = 300;
    request.byMode = 2;
    request.byBits = 8;
    request.wXRes = request.wYRes = 300;
    ASSERT_EQ(api.SetScanParameter(&request), 1);  // this process now holds the scanner

    const std::string output = dir.File("scan.png");
    { std::ofstream(output) << "the previous scan"; }
    const EnvironmentChanges env = {{"S120_LOCK_NAME", lockName}, {"S120_DEVICE", "sim"}};
    ToolRun run = RunTool({"-o", output}, env);
    EXPECT_EQ(run.exitStatus, 6) << run.err;
    EXPECT_TRUE(Contains(run.err, "busy")) << run.err;
    EXPECT_EQ(ReadAll(output), "the previous scan");
    EXPECT_FALSE(FileExists(output + ".part"));

    // --info still tells what needs no device work; -T says what it could not test.
    run = RunTool({"--info"}, env);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "model:       ZN0700")) << run.out;
    EXPECT_TRUE(Contains(run.err, "busy")) << run.err;
    run = RunTool({"-T"}, env);
    EXPECT_EQ(run.exitStatus, 6) << run.err;
    EXPECT_TRUE(Contains(run.out, "scanner: ZN0700")) << run.out;
    EXPECT_TRUE(Contains(run.out, "not tested, the scanner is busy")) << run.out;

    EXPECT_EQ(api.StopScan(), 1);
    run = RunTool({"--info"}, env);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_FALSE(Contains(run.err, "busy")) << run.err;
    api.TerminateDriver();
}

// -n sets the scan up through the driver and releases the scanner again: a second run right
// after it is not refused as busy.
TEST(DontScan, SetsUpAndReleasesTheScanner) {
    for (int i = 0; i < 2; ++i) {
        const ToolRun run = RunTool({"-d", "sim", "-n", "--mode", "Gray", "-x", "50", "-y", "50"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

}  // namespace
}  // namespace s120::tooltest
