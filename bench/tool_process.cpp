/*
 * Starts one child process with a controlled environment, waits for it to end and turns what the
 * kernel reports into a ToolRun. The output file lives only for the length of a run: it is
 * measured once the child is gone, then deleted, so callers can reuse one path. The other
 * functions split comma-separated option values and test names against the result.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

extern char** environ;

namespace s120bench {

namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

ToolRun RunTool(const std::string& tool, const std::string& lockTag,
                const std::vector<std::string>& args, const std::string& output, bool toStdout) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        // Inherited S120_ settings are dropped, so the ones appended below are the only values the
        // child sees.
        if (std::strncmp(*entry, "S120_", 5) != 0)
            env.emplace_back(*entry);
    }
    const std::string lock = "S120_LOCK_NAME=" + lockTag + "-" + std::to_string(getpid());
    for (const char* entry :
         {"S120_DEVICE=sim", "S120_SIM_SPEED=1000", "S120_SETTINGS=/nonexistent", lock.c_str()})
        env.emplace_back(entry);
    std::vector<char*> envp;
    // These pointers reach into the strings of env, which must not grow or change from here until
    // the spawn.
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {tool};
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
    ToolRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // argv[0] is used as a path, with no PATH search. If the spawn fails, status stays -1 and the
    // figures stay 0.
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
    // A child killed by signal 9 gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKb = usage.ru_maxrss;
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    struct stat info {};
    // Without an output file, fileBytes stays 0.
    if (stat(output.c_str(), &info) == 0)
        run.fileBytes = info.st_size;
    unlink(output.c_str());
    return run;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes text.size(), so "a," gives "a" and an empty part, and empty text gives
    // one empty part, which Wanted does not treat as an empty list.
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
    return list.empty() || std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace s120bench
