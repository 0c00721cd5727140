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
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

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

struct Run {
    int status = -1;
    long peakKb = 0;
    double seconds = 0;
    long long fileBytes = 0;
};

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return parts;
}

bool Wanted(const std::vector<std::string>& list, const std::string& name) {
    if (list.empty())
        return true;
    for (const std::string& item : list)
        if (item == name)
            return true;
    return false;
}

Run RunTool(const std::vector<std::string>& args, const std::string& output, bool toStdout) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "S120_", 5) != 0)
            env.emplace_back(*entry);
    }
    const std::string lock = "S120_LOCK_NAME=s120-memory-bench-" + std::to_string(getpid());
    for (const char* entry :
         {"S120_DEVICE=sim", "S120_SIM_SPEED=1000", "S120_SETTINGS=/nonexistent", lock.c_str()})
        env.emplace_back(entry);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {S120_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    if (!toStdout)
        all.insert(all.end(), {"-o", output});
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (toStdout)  // a file opened for writing only, as a shell's redirection gives it
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKb = usage.ru_maxrss;
    struct stat info {};
    if (stat(output.c_str(), &info) == 0)
        run.fileBytes = info.st_size;
    unlink(output.c_str());
    return run;
}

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
            Run runs[2];
            for (int l = 0; l < 2; ++l) {
                std::vector<std::string> args = {
                    "--mode", mode.mode,         "--resolution", std::to_string(resolution),
                    "-y",     lengths[l].length, "--format",     format};
                if (*mode.depth)
                    args.insert(args.end(), {"--depth", mode.depth});
                runs[l] = RunTool(args, std::string(directory) + "/page", toStdout);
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
                        runs[1].seconds);
            std::fflush(stdout);
        }
    }
    rmdir(directory);
    return failures == 0 ? 0 : 1;
}
