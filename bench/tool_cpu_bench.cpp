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
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
};

constexpr Mode kModes[] = {
    {"color8", "Color", "8"}, {"color16", "Color", "16"}, {"gray8", "Gray", "8"},
    {"gray16", "Gray", "16"}, {"lineart", "Lineart", ""},
};
// "pdf" as the tool makes it by default (JPEG pages for 8-bit grey and colour), "pdfz" with
// every page Flate-compressed.
constexpr const char* kFormats[] = {"pnm", "png", "tiff", "jpeg", "pdf", "pdfz"};

struct Run {
    int status = -1;
    double cpuSeconds = 0;
    double wallSeconds = 0;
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
    return std::find(list.begin(), list.end(), name) != list.end();
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

Run RunTool(const std::string& tool, const std::vector<std::string>& args,
            const std::string& output) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "S120_", 5) != 0)
            env.emplace_back(*entry);
    }
    const std::string lock = "S120_LOCK_NAME=s120-cpu-bench-" + std::to_string(getpid());
    for (const char* entry :
         {"S120_DEVICE=sim", "S120_SIM_SPEED=1000", "S120_SETTINGS=/nonexistent", lock.c_str()})
        env.emplace_back(entry);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {tool};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-o", output});
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    struct stat info {};
    if (stat(output.c_str(), &info) == 0)
        run.fileBytes = info.st_size;
    unlink(output.c_str());
    return run;
}

// The run of median CPU time among `runs`.
Run Median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.cpuSeconds < b.cpuSeconds; });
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
                std::vector<Run> runs;
                for (int r = 0; r < rounds; ++r)
                    runs.push_back(RunTool(tool, args, std::string(directory) + "/page"));
                const Run run = Median(runs);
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
