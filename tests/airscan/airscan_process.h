// s120-airscan run as a process for a test: on a port of its own choosing on loopback, with the
// virtual scanner running fast, a lock name of its own and no settings file. The port comes
// from the line the worker prints when it serves.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace s120airscan::test {

class AirscanProcess {
  public:
    // `args` after the program's name; the environment gets `env` on top of the test's own.
    explicit AirscanProcess(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env = {});
    ~AirscanProcess();
    AirscanProcess(const AirscanProcess&) = delete;
    AirscanProcess& operator=(const AirscanProcess&) = delete;

    // Waits (at most 60 s) for "serving … at http://ADDR:PORT/eSCL"; 0 when it did not come.
    int WaitForPort();
    // Waits (at most 60 s) for `text` on stderr.
    bool WaitForText(const std::string& text);
    // SIGTERM, then the exit status (128 + signal when killed).
    int Stop();
    // The exit status of a process that ends by itself (killed after 60 s).
    int Wait();
    pid_t pid() const { return pid_; }
    std::string Stderr();

    // The worker's open descriptors and resident memory (kB), from /proc.
    static int OpenDescriptors(pid_t pid);
    static long ResidentKb(pid_t pid);

  private:
    pid_t pid_ = -1;
    int exitStatus_ = 0;
    int errFd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string err_;
};

// The standard test arguments: the virtual scanner alone, on a free loopback port, unannounced.
std::vector<std::string> VirtualWorkerArgs(std::vector<std::string> more = {});

}  // namespace s120airscan::test
