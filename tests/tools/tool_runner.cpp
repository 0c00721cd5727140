/*
 * Starts the tool as a child process and gathers what it prints, how it ended and how much memory
 * it used. Arguments and merged environment go into Spawn, which hands back the pid and the read
 * ends of two pipes. A RunningTool owns these three, and its reading methods append to one shared
 * result, marking a pipe as ended by setting its descriptor to -1. Finish drains both pipes before
 * it reaps the child; RunTool wraps that whole sequence in one call.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace s120::tooltest {

namespace {

// Merges through a map, so a change replaces an inherited variable instead of adding a second
// entry for the same name.
std::vector<std::string> ChildEnvironment(const EnvironmentChanges& changes) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // Only the first equals sign separates: "A=b=c" gives the name "A" and the value "b=c".
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> list;
    for (const auto& [name, value] : env)
        list.push_back(name + "=" + value);
    return list;
}

// The pointers lead into the strings' own buffers, so `texts` must outlive them and stay
// unmodified. The closing null is how exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the tool with stdout and stderr on pipes and stdin from `inputFd`.
pid_t Spawn(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
            const EnvironmentChanges& env, int inputFd, int* outFd, int* errFd) {
    int out[2], err[2];
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 below
    // lose that flag and survive as 0, 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv = wrapper;
    argv.push_back(S120_TOOL_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = ChildEnvironment(env);
    std::vector<char*> argvp = Pointers(argv), envpp = Pointers(envp);
    pid_t pid = -1;
    // With a wrapper, argv[0] is its command, which is looked up in PATH when it has no slash.
    const int result =
        posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argvp.data(), envpp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or its reads would never see end of file after the
    // child exits.
    close(out[1]);
    close(err[1]);
    if (result != 0)
        throw std::runtime_error("cannot start " + std::string(S120_TOOL_PATH));
    *outFd = out[0];
    *errFd = err[0];
    return pid;
}

// A tool ended by SIGKILL (9) gives 137, as a shell reports it.
int StatusOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

EnvironmentChanges BaseEnvironment() {
    return {{"S120_LOCK_NAME", "s120-tool-test-" + std::to_string(getpid())},
            {"S120_SETTINGS", "/nonexistent"},
            {"S120_DEVICE", std::nullopt},
            {"S120_SIM_TRACE", std::nullopt}};
}

RunningTool::RunningTool(const std::vector<std::string>& args, const EnvironmentChanges& env,
                         const std::string& inputPath, const std::vector<std::string>& wrapper) {
    EnvironmentChanges all = BaseEnvironment();
    // The caller's entries win over the base ones, and a nullopt here removes a variable the base
    // sets.
    for (const auto& [name, value] : env)
        all[name] = value;
    const int input = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    pid_ = Spawn(wrapper, args, all, input, &outFd_, &errFd_);
    close(input);
}

RunningTool::~RunningTool() {
    // Finish leaves -1 here, so only a child not yet reaped is killed, then waited for so that no
    // zombie remains.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
}

void RunningTool::ReadAvailable(bool block) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, block ? -1 : 0) <= 0)
        return;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        // A pipe whose writer has gone may report POLLHUP without POLLIN; the read then returns 0,
        // which closes it. poll skips a descriptor of -1 and leaves its revents 0.
        if (!(fds[i].revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            (i == 0 ? run_.out : run_.err).append(buffer, static_cast<size_t>(got));
        } else {
            close(fds[i].fd);
            (i == 0 ? outFd_ : errFd_) = -1;
        }
    }
}

bool RunningTool::WaitForStderr(const std::string& text) {
    // Searches everything collected so far, so text split between two reads is found, and text
    // read earlier counts at once.
    while (run_.err.find(text) == std::string::npos) {
        if (errFd_ < 0)
            return false;
        if (outFd_ < 0) {
            // Only stderr is left to read.
            pollfd fd = {errFd_, POLLIN, 0};
            poll(&fd, 1, -1);
            char buffer[4096];
            const ssize_t got = read(errFd_, buffer, sizeof buffer);
            if (got <= 0) {
                close(errFd_);
                errFd_ = -1;
            } else {
                run_.err.append(buffer, static_cast<size_t>(got));
            }
            continue;
        }
        // Stdout is drained too; otherwise a tool blocked on a full stdout pipe would never get to
        // write the awaited text.
        ReadAvailable(true);
    }
    return true;
}

// Valid only before Finish, which sets pid_ to -1, a value kill takes as a broadcast.
void RunningTool::Signal(int signal) {
    kill(pid_, signal);
}

ToolRun RunningTool::Finish() {
    // Reading comes before waiting, because a child with more output than a pipe holds cannot exit
    // until someone reads it.
    while (outFd_ >= 0 || errFd_ >= 0) {
        if (outFd_ >= 0 && errFd_ >= 0) {
            ReadAvailable(true);
        } else {
            int& fd = outFd_ >= 0 ? outFd_ : errFd_;
            char buffer[65536];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fd);
                fd = -1;
            } else {
                (&fd == &outFd_ ? run_.out : run_.err).append(buffer, static_cast<size_t>(got));
            }
        }
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and returns its own resource usage; Linux gives ru_maxrss in
    // kilobytes.
    wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    run_.exitStatus = StatusOf(status);
    run_.peakRssKb = usage.ru_maxrss;
    return run_;
}

ToolRun RunTool(const std::vector<std::string>& args, const EnvironmentChanges& env,
                const std::optional<std::string>& input, const std::vector<std::string>& wrapper) {
    if (!input) {
        RunningTool tool(args, env, "/dev/null", wrapper);
        return tool.Finish();
    }
    // Declared before the tool, so the directory is removed only after the tool object is
    // destroyed.
    TempDir dir;
    const std::string path = dir.File("stdin");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(input->data(), 1, input->size(), file);
    std::fclose(file);
    RunningTool tool(args, env, path, wrapper);
    return tool.Finish();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "s120-tool-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `pattern` then holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// True for directories as well; a symbolic link is followed, so a dangling one counts as absent.
bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

}  // namespace s120::tooltest
