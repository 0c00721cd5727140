/*
 * Starts the worker as a child process, collects its standard error and reports how it ended. A
 * reader thread appends the output to a string under a mutex, and the waiting methods poll that
 * string. Whichever method reaps the child sets pid_ to -1 and keeps the status in exitStatus_, so
 * later calls return the stored status and signal no reaped pid. Only the output string is locked;
 * pid_ and exitStatus_ are not.
 */
#include "airscan_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace s120airscan::test {

namespace {

// The pid separates test processes running at once, the counter separates workers within one of
// them.
std::string UniqueLockName() {
    static std::atomic<int> counter{0};
    return "airscan-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

std::vector<std::string> VirtualWorkerArgs(std::vector<std::string> more) {
    std::vector<std::string> args = {"--worker", "sim", "--listen", "127.0.0.1:0", "--no-announce"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

AirscanProcess::AirscanProcess(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
    int err[2];
    // Close-on-exec keeps both pipe ends out of executed programs. The copy that dup2 puts on
    // descriptor 2 does not inherit the flag, so the worker keeps its standard error.
    if (pipe2(err, O_CLOEXEC) != 0)
        return;
    std::map<std::string, std::string> all = {{"S120_SIM_SPEED", "8"},
                                              {"S120_SIM_NOISE", "0"},
                                              {"S120_LOCK_NAME", UniqueLockName()},
                                              {"S120_SETTINGS", "/nonexistent/settings.reg"}};
    // The caller's entries replace defaults of the same name.
    for (const auto& [name, value] : env)
        all[name] = value;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(err[1], 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // Drops a value inherited from the test's environment; the loop below can still set one
        // that the caller passed.
        unsetenv("S120_DEVICE");
        for (const auto& [name, value] : all)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(S120_AIRSCAN_PATH));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(S120_AIRSCAN_PATH, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    // The reader sees end of file only once every write end is closed, so the parent must give up
    // its own.
    close(err[1]);
    errFd_ = err[0];
    reader_ = std::thread([this] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(errFd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            std::lock_guard lock(mutex_);
            err_.append(buffer, static_cast<size_t>(n));
        }
    });
}

AirscanProcess::~AirscanProcess() {
    // The order matters: ending the worker closes its end of the pipe, which lets the reader
    // finish, and the descriptor may be closed only after the thread using it has been joined.
    Stop();
    if (reader_.joinable())
        reader_.join();
    if (errFd_ >= 0)
        close(errFd_);
}

std::string AirscanProcess::Stderr() {
    std::lock_guard lock(mutex_);
    return err_;
}

bool AirscanProcess::WaitForText(const std::string& text) {
    for (int i = 0; i < 600; ++i) {
        if (Stderr().find(text) != std::string::npos)
            return true;
        int status = 0;
        // A worker that ended early is reaped here, and one last look at the output decides
        // instead of waiting out the 600 rounds of 100 ms.
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return Stderr().find(text) != std::string::npos;
        }
        usleep(100 * 1000);
    }
    return false;
}

int AirscanProcess::WaitForPort() {
    if (!WaitForText("/eSCL\n"))
        return 0;
    std::smatch match;
    const std::string err = Stderr();
    if (!std::regex_search(err, match, std::regex(R"(at https?://[^ ]*:(\d+)/eSCL)")))
        return 0;
    return std::atoi(match[1].str().c_str());
}

int AirscanProcess::Stop() {
    if (pid_ <= 0)
        return exitStatus_;
    kill(pid_, SIGTERM);
    return Wait();
}

int AirscanProcess::Wait() {
    if (pid_ <= 0)
        return exitStatus_;
    int status = 0;
    for (int i = 0; i < 600; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Follows the shell's convention: death by SIGTERM (15) gives 143, which differs from
            // a normal exit with status 0.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        usleep(100 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exitStatus_ = 128 + SIGKILL;
    return exitStatus_;
}

int AirscanProcess::OpenDescriptors(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries; the others are named after descriptor numbers.
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

long AirscanProcess::ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The number starts after the six characters of "VmRSS:"; atol skips the blanks and stops
        // before the unit, so "VmRSS:  5120 kB" gives 5120. Without such a line the result is -1.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace s120airscan::test
