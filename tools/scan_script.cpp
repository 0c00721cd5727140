/*
 * Checks that a user's program can be found and run, and runs it on a page's file. The check walks
 * PATH itself and throws on failure; the run builds an environment and argument list, spawns the
 * program, waits for it and turns the wait status into a text that is empty on success.
 */
#include "scan_script.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "options.h"

extern char** environ;

namespace s120tool {

namespace {

bool Executable(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a program passes; the regular-file test keeps out
    // directories, which can carry execute permission too.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

}  // namespace

void CheckScanScript(const std::string& program) {
    if (program.empty())
        throw UsageError("--scan-script: the program name is empty");
    if (program.find('/') != std::string::npos) {
        if (!Executable(program))
            throw UsageError("--scan-script: '" + program + "' is not an executable file");
        return;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a trailing colon count as an empty entry, which means the current directory: for
    // "/bin:" start becomes 5, equal to the size, and one more pass tries ".".
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
        if (dir.empty())
            dir = ".";
        if (Executable(dir + "/" + program))
            return;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    throw UsageError("--scan-script: '" + program + "' is not found in PATH");
}

std::string RunScanScript(const std::string& program, const ScriptPage& page) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // Inherited SCAN_ entries are left out, so that the program can't see a name twice or take
        // a stale value for this page's.
        if (std::strncmp(*entry, "SCAN_", 5) != 0)
            environment.emplace_back(*entry);
    }
    const int depth = page.page.bitsPerSample;
    environment.push_back("SCAN_RES=" + std::to_string(page.page.xDpi));
    environment.push_back("SCAN_WIDTH=" + std::to_string(page.page.width));
    environment.push_back("SCAN_HEIGHT=" + std::to_string(page.page.height));
    environment.push_back("SCAN_DEPTH=" + std::to_string(depth));
    environment.push_back("SCAN_MODE=" + std::string(s120client::ModeName(page.mode)));
    environment.push_back("SCAN_FORMAT=" + std::string(s120client::FormatName(page.format)));
    environment.push_back("SCAN_PAGE=" + std::to_string(page.number));
    // The pointers lead into the strings, so they are taken after the last push_back: a growing
    // vector moves its strings and could leave them dangling.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string programCopy = program;
    std::string file = page.file;
    char* argv[] = {programCopy.data(), file.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, hence strerror(started) rather than errno.
    if (started != 0)
        return std::string("could not be started: ") + std::strerror(started);

    int status = 0;
    // A signal handled by the tool can interrupt the wait; without the retry this would return
    // while the program still runs.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::string("could not be waited for: ") + std::strerror(errno);
    }
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0)
            return "";
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status))
        return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended abnormally";
}

}  // namespace s120tool
