#include "helper_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

extern char** environ;

namespace s120::test {

HelperProcess::HelperProcess(const std::string& lockName, const std::string& systemDirectory,
                             bool ownNetwork) {
    // A helper that has ended must show as an empty answer, not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<std::string> args = {S120_LOCK_HELPER};
    if (ownNetwork)
        args.push_back("--own-network");
    args.push_back(lockName);
    // Without a directory of its own the helper would take up a system file of the machine.
    args.push_back(systemDirectory.empty() ? std::string("/nonexistent") : systemDirectory);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    toChild_ = input[1];
    fromChild_ = output[0];
    if (pid_ > 0)
        startReply_ = ReadLine();
}

HelperProcess::~HelperProcess() {
    // This must come before the wait, since the end of its input is what makes the helper finish.
    if (toChild_ >= 0)
        close(toChild_);
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (fromChild_ >= 0)
        close(fromChild_);
}

std::string HelperProcess::Command(const std::string& command) {
    if (pid_ <= 0)
        return std::string();
    std::string line = command + "\n";
    size_t sent = 0;
    while (sent < line.size()) {
        ssize_t n = write(toChild_, line.data() + sent, line.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string();
        sent += static_cast<size_t>(n);
    }
    return ReadLine();
}

void HelperProcess::Kill() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // The child is reaped here, so the destructor must not wait for this PID again.
    pid_ = -1;
}

std::string HelperProcess::ReadLine() {
    std::string line;
    char c = 0;
    for (;;) {
        // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
        ssize_t n = read(fromChild_, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            return line;
        line += c;
    }
}

}  // namespace s120::test
