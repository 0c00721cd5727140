// s120-scan's peak memory per output format and scan mode at 1200 dpi: the tool is run as a user
// runs it, on the virtual scanner, once on the whole bed and once on a quarter of its length,
// and the peak resident set of each run is printed beside the page's size. Memory that does not
// grow with the page shows as the same peak for both lengths. Not a test: it takes minutes and
// measures this machine.
//
//   s120_tool_memory_bench                              every format and mode, both lengths
//   s120_tool_memory_bench --formats=pdf,png --modes=color8,gray16
//   s120_tool_memory_bench --resolution=600 --to-stdout   the image through a pipe (stdout)
//
// The virtual scanner runs as fast as the host takes its lines (S120_SIM_SPEED=1000): the tool's
// memory is measured, not the scanner's pace. The files are written into a temporary directory
// beside nothing else and removed after each run.
#include <unistd.h>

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
    double bytesPerPixel;
};

constexpr Mode kModes[] = {
    {"color8", "Color", "8", 3}, {"color16", "Color", "16", 6},       {"gray8", "Gray", "8", 1},
    {"gray16", "Gray", "16", 2}, {"lineart", "Lineart", "", 1.0 / 8},
};
constexpr const char* kFormats[] = {"pnm", "png", "tiff", "jpeg", "pdf"};

using s120bench::RunTool;
using s120bench::Split;
using s120bench::ToolRun;
using s120bench::Wanted;

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> formats, modes;
    int resolution = 1200;
    bool toStdout = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--formats=", 0) == 0) {
            formats = Split(arg.substr(10));
        } else if (arg.rfind("--modes=", 0) == 0) {
            modes = Split(arg.substr(8));
        } else if (arg.rfind("--resolution=", 0) == 0) {
            resolution = std::atoi(arg.c_str() + 13);
        } else if (arg == "--to-stdout") {
            toStdout = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--formats=pnm,png,tiff,jpeg,pdf] "
                         "[--modes=color8,color16,gray8,gray16,lineart] [--resolution=DPI] "
                         "[--to-stdout]\n",
                         argv[0]);
            return 2;
        }
    }
    char directory[] = "/tmp/s120-memory-bench-XXXXXX";
    if (!mkdtemp(directory)) {
        std::perror("mkdtemp");
        return 1;
    }
    // The whole bed, and a quarter of its length.
    const struct {
        const char* name;
        const char* length;
        double inches;
    } lengths[] = {{"quarter", "74.3", 74.3 / 25.4}, {"whole bed", "297.18", 297.18 / 25.4}};
    const double widthPixels = 2552.0 / 300 * resolution;

    std::printf("s120-scan peak memory at %d dpi%s (peak RSS of the process)\n", resolution,
                toStdout ? ", image on the standard output" : "");
    std::printf("%-6s %-8s %12s %12s %12s %12s %9s\n", "format", "mode", "page MB", "file MB",
                "quarter MB", "whole MB", "whole s");
    int failures = 0;
    for (const char* format : kFormats) {
        if (!Wanted(formats, format))
            continue;
        for (const Mode& mode : kModes) {
            if (!Wanted(modes, mode.name))
                continue;
            if (std::string(format) == "jpeg" && std::string(mode.depth) == "16")
                continue;  // JPEG holds 8 bits
            ToolRun runs[2];
            for (int l = 0; l < 2; ++l) {
                std::vector<std::string> args = {
                    "--mode", mode.mode,         "--resolution", std::to_string(resolution),
                    "-y",     lengths[l].length, "--format",     format};
                if (*mode.depth)
                    args.insert(args.end(), {"--depth", mode.depth});
                runs[l] = RunTool(S120_TOOL_PATH, "s120-memory-bench", args,
                                  std::string(directory) + "/page", toStdout);
                if (runs[l].status != 0) {
                    std::fprintf(stderr, "%s %s %s: s120-scan exited with %d\n", format, mode.name,
                                 lengths[l].name, runs[l].status);
                    ++failures;
                }
            }
            const double pageMb =
                widthPixels * lengths[1].inches * resolution * mode.bytesPerPixel / 1e6;
            std::printf("%-6s %-8s %12.0f %12.1f %12.1f %12.1f %9.1f\n", format, mode.name, pageMb,
                        runs[1].fileBytes / 1e6, runs[0].peakKb / 1024.0, runs[1].peakKb / 1024.0,
                        runs[1].wallSeconds);
            std::fflush(stdout);
        }
    }
    rmdir(directory);
    return failures == 0 ? 0 : 1;
}
