// Runs the lock helper as a child process and talks to it over two pipes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace s120::test {

class HelperProcess {
  public:
    // Starts the helper attached to `lockName` (with the system's lock file in
    // `systemDirectory`, or none; in a network namespace of its own with `ownNetwork`); the
    // first line it answers is in startReply().
    explicit HelperProcess(const std::string& lockName, const std::string& systemDirectory = "",
                           bool ownNetwork = false);
    // Ends the input (the helper detaches and ends) and reaps the child.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    const std::string& startReply() const { return startReply_; }
    // Sends one command and waits for its one-line answer; empty when the helper has ended.
    std::string Command(const std::string& command);
    // Ends the helper at once, as a crash would: nothing of its detach runs.
    void Kill();

  private:
    std::string ReadLine();

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string startReply_;
};

}  // namespace s120::test
