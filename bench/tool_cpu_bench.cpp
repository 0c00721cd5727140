// s120-scan's CPU time per page for each output format beside PNM's, with the size of each
// file: the tool is run as a user runs it, on the virtual scanner, and the CPU time of the whole
// process (every thread, user and system) is taken from the operating system. PNM writes the
// lines as they come, so its figure is the cost of scanning alone, and a format's ratio to it
// is what its encoder adds. Not a test: it takes minutes and measures this machine.
//
//   s120_tool_cpu_bench                                   A4 at 300 and 1200 dpi, every mode
//   s120_tool_cpu_bench --resolutions=300 --modes=color8 --formats=pnm,png
//   s120_tool_cpu_bench --length-mm=50 --rounds=3         a 50 mm strip, median of 3 runs
//   s120_tool_cpu_bench --tool=OTHER/s120-scan            another build of the tool, to compare
//
// The virtual scanner runs as fast as the host takes its lines (S120_SIM_SPEED=1000), so the
// wall time shows whether the host keeps up. The files are written into a temporary directory
// beside nothing else and removed after each run.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

struct Mode {
    const char* name;  // as --modes takes it
    const char* mode;  // --mode
    const char* depth;
};

constexpr Mode kModes[] = {
    {"color8", "Color", "8"}, {"color16", "Color", "16"}, {"gray8", "Gray", "8"},
    {"gray16", "Gray", "16"}, {"lineart", "Lineart", ""},
};
// "pdf" as the tool makes it by default (JPEG pages for 8-bit grey and colour), "pdfz" with
// every page Flate-compressed.
constexpr const char* kFormats[] = {"pnm", "png", "tiff", "jpeg", "pdf", "pdfz"};

using s120bench::RunTool;
using s120bench::Split;
using s120bench::ToolRun;
using s120bench::Wanted;

// The run of median CPU time among `runs`.
ToolRun Median(std::vector<ToolRun> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const ToolRun& a, const ToolRun& b) { return a.cpuSeconds < b.cpuSeconds; });
    return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> formats, modes, resolutions = {"300", "1200"};
    std::string length = "297";
    int rounds = 1;
    std::string tool = S120_TOOL_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--formats=", 0) == 0) {
            formats = Split(arg.substr(10));
        } else if (arg.rfind("--modes=", 0) == 0) {
            modes = Split(arg.substr(8));
        } else if (arg.rfind("--resolutions=", 0) == 0) {
            resolutions = Split(arg.substr(14));
        } else if (arg.rfind("--length-mm=", 0) == 0) {
            length = arg.substr(12);
        } else if (arg.rfind("--tool=", 0) == 0) {
            tool = arg.substr(7);
        } else if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--formats=png,tiff,jpeg,pdf,pdfz] "
                         "[--modes=color8,color16,gray8,gray16,lineart] [--resolutions=300,1200] "
                         "[--length-mm=297] [--rounds=1] [--tool=PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    char directory[] = "/tmp/s120-cpu-bench-XXXXXX";
    if (!mkdtemp(directory)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("s120-scan CPU per page, 210 x %s mm, median of %d (user + system, all threads)\n",
                length.c_str(), rounds);
    std::printf("%5s %-8s %-5s %10s %8s %9s %10s\n", "dpi", "mode", "fmt", "CPU s", "x PNM",
                "wall s", "file MB");
    int failures = 0;
    for (const std::string& resolution : resolutions) {
        for (const Mode& mode : kModes) {
            if (!Wanted(modes, mode.name))
                continue;
            double pnmCpu = 0;
            for (const char* format : kFormats) {
                const bool isPnm = std::string(format) == "pnm";
                // PNM is always run: it is what the others are measured against.
                if (!isPnm && !Wanted(formats, format))
                    continue;
                const bool sixteen = std::string(mode.depth) == "16";
                if (std::string(format) == "jpeg" && sixteen)
                    continue;  // JPEG holds 8 bits
                const bool pdfz = std::string(format) == "pdfz";
                if (pdfz && (sixteen || std::string(mode.name) == "lineart"))
                    continue;  // the same as "pdf"
                std::vector<std::string> args = {
                    "--mode", mode.mode, "--resolution", resolution, "-x",
                    "210",    "-y",      length,         "--format", pdfz ? "pdf" : format};
                if (pdfz)
                    args.insert(args.end(), {"--pdf-compression", "flate"});
                if (*mode.depth)
                    args.insert(args.end(), {"--depth", mode.depth});
                std::vector<ToolRun> runs;
                for (int r = 0; r < rounds; ++r)
                    runs.push_back(RunTool(tool, "s120-cpu-bench", args,
                                           std::string(directory) + "/page", false));
                const ToolRun run = Median(runs);
                if (run.status != 0) {
                    std::fprintf(stderr, "%s %s %s: s120-scan exited with %d\n", format, mode.name,
                                 resolution.c_str(), run.status);
                    ++failures;
                    continue;
                }
                if (isPnm)
                    pnmCpu = run.cpuSeconds;
                std::printf("%5s %-8s %-5s %10.2f %8.2f %9.2f %10.2f\n", resolution.c_str(),
                            mode.name, format, run.cpuSeconds,
                            pnmCpu > 0 ? run.cpuSeconds / pnmCpu : 0.0, run.wallSeconds,
                            run.fileBytes / 1e6);
                std::fflush(stdout);
            }
        }
    }
    rmdir(directory);
    return failures == 0 ? 0 : 1;
}
