/*
 * Runs programs under a second local account and talks to them line by line over two pipes. The
 * account and a temporary directory are set up once per test program; a program is copied into
 * that directory if need be, then forked, stripped of root and executed. The process object owns
 * the child and the parent's pipe ends. It marks the child and its input with -1 once they are
 * released, so killing, finishing and destroying may follow one another without a second close or
 * wait.
 */
#include "support/other_user.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace s120::test {

namespace {

constexpr char kUserName[] = "s120-other";

// The directory of the program copies, removed with its contents when the test program ends.
struct CopiesDirectory {
    // Stays empty until the directory exists, and then the destructor has nothing to remove.
    std::string path;
    ~CopiesDirectory() {
        if (path.empty())
            return;
        // rmdir removes only an empty directory, so the entries go first. One level is enough, as
        // the copies are plain files placed directly in it.
        if (DIR* directory = opendir(path.c_str())) {
            while (const dirent* entry = readdir(directory)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    unlink((path + "/" + name).c_str());
            }
            closedir(directory);
        }
        rmdir(path.c_str());
    }
};

}  // namespace

OtherUserProcess::OtherUserProcess(pid_t pid, int toChild, int fromChild)
    : pid_(pid), toChild_(toChild), fromChild_(fromChild) {}

// The output pipe is closed only after the child has ended, so its last writes still have a
// reader.
OtherUserProcess::~OtherUserProcess() {
    Finish();
    if (fromChild_ >= 0)
        close(fromChild_);
}

std::string OtherUserProcess::ReadLine() {
    std::string line;
    char c = 0;
    for (;;) {
        // Reads one byte at a time, so nothing beyond the newline is taken from the pipe and lost
        // to the next call. Output that ends without a newline is returned as it stands.
        ssize_t n = read(fromChild_, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            return line;
        line += c;
    }
}

std::string OtherUserProcess::Command(const std::string& line) {
    const std::string text = line + "\n";
    size_t sent = 0;
    while (toChild_ >= 0 && sent < text.size()) {
        // A pipe may accept only part of the text, so the loop goes on from what has been sent.
        const ssize_t n = write(toChild_, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string();
        sent += static_cast<size_t>(n);
    }
    return ReadLine();
}

void OtherUserProcess::Kill() {
    // The check matters: kill with a pid of -1 would signal every process that root may signal.
    if (pid_ > 0)
        kill(pid_, SIGKILL);
    Finish();
}

int OtherUserProcess::Finish() {
    // Closing comes before waiting, because a child that reads until end of input would otherwise
    // never end.
    if (toChild_ >= 0) {
        close(toChild_);
        toChild_ = -1;
    }
    // Remains the result when the child has already been reaped.
    int status = -1;
    if (pid_ > 0) {
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    return status;
}

const OtherUser* OtherUser::Get(std::string& whyNot) {
    static std::mutex mutex;
    static std::unique_ptr<OtherUser> user;
    static std::string reason;
    std::lock_guard<std::mutex> lock(mutex);
    // Success and failure are both remembered, so setup is tried once. After a success the reason
    // is empty.
    if (user || !reason.empty()) {
        whyNot = reason;
        return user.get();
    }
    if (geteuid() != 0) {
        reason = "needs root, to create a second user and run programs as it";
        whyNot = reason;
        return nullptr;
    }
    if (getpwnam(kUserName) == nullptr) {
        const std::string command = std::string("useradd --system --no-create-home ") +
                                    "--home-dir /nonexistent --shell /usr/sbin/nologin " +
                                    kUserName + " >/dev/null 2>&1";
        [[maybe_unused]] const int rc = std::system(command.c_str());  // judged by getpwnam
    }
    const passwd* entry = getpwnam(kUserName);
    if (entry == nullptr) {
        reason = "could not create the user " + std::string(kUserName);
        whyNot = reason;
        return nullptr;
    }
    static CopiesDirectory copies;
    // mkdtemp fills in the X characters, hence a writable array. It creates the directory for its
    // owner alone, so chmod must open it to the other user.
    char pattern[] = "/tmp/s120-other-user-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chmod(pattern, 0755) != 0) {
        reason = "no directory for the other user's programs";
        whyNot = reason;
        return nullptr;
    }
    copies.path = pattern;
    user.reset(new OtherUser(entry->pw_uid, entry->pw_gid, pattern));
    return user.get();
}

std::string OtherUser::Reachable(const std::string& program) const {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // Only the last path part is kept: /build/probe becomes probe in the directory. Without a
    // slash, npos + 1 wraps to 0 and the whole name is used.
    const std::string copy = directory_ + "/" + program.substr(program.find_last_of('/') + 1);
    if (access(copy.c_str(), X_OK) != 0) {
        std::ifstream in(program, std::ios::binary);
        // The temporary stream closes at the end of this statement, so the copy is complete before
        // it is run.
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
        chmod(copy.c_str(), 0755);
    }
    return copy;
}

std::unique_ptr<OtherUserProcess> OtherUser::Start(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment) const {
    int input[2];
    int output[2];
    // Close-on-exec keeps the parent's pipe ends out of the new program; holding the write end of
    // its own input, it would never see end of input. The dup2 copies do not inherit the flag.
    if (pipe2(input, O_CLOEXEC) != 0)
        return nullptr;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return nullptr;
    }
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = environment;
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    // Pointers are taken only after the last string is added, since growth of the vector could
    // move them.
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Writing to a child that has ended then fails with an error in Command and does not end the
    // test program.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        // The order is fixed: setuid comes last because it gives up the right to change groups.
        if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)
            _exit(126);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers, which would remove the
        // parent's directory of copies.
        _exit(127);
    }
    // The parent drops the child's ends; while it held the output's write end, ReadLine could
    // never see end of file.
    close(input[0]);
    close(output[1]);
    if (pid < 0) {
        close(input[1]);
        close(output[0]);
        return nullptr;
    }
    return std::make_unique<OtherUserProcess>(pid, input[1], output[0]);
}

}  // namespace s120::test
