// A second, unprivileged local user for tests that attack the driver as another user of the
// machine would. The tests must run as root (as CI does): the user "s120-other" is created
// when it does not exist yet, and programs are started under it with its own user and group
// and no supplementary groups.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace s120::test {

// One program running as the other user, talked to over its standard input and output.
class OtherUserProcess {
  public:
    OtherUserProcess(pid_t pid, int toChild, int fromChild);
    // Closes its input (the attacker programs end then) and reaps it.
    ~OtherUserProcess();
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    // One line of its output; empty when it has ended.
    std::string ReadLine();
    // Sends one line and waits for one line of answer; empty when it has ended.
    std::string Command(const std::string& line);
    // Ends it at once with SIGKILL, and reaps it.
    void Kill();
    // Closes its input and waits for it: its exit status as waitpid gives it.
    int Finish();

  private:
    pid_t pid_;
    int toChild_;
    int fromChild_;
};

class OtherUser {
  public:
    // The user, created if need be; null when that is not possible here, with the reason.
    static const OtherUser* Get(std::string& whyNot);

    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // A copy of `program` in a directory that the other user may enter (the build tree may
    // not be), made once per program.
    std::string Reachable(const std::string& program) const;

    // Starts `argv` (argv[0] the program) as the other user, with `environment` only.
    std::unique_ptr<OtherUserProcess> Start(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& environment = {}) const;

  private:
    OtherUser(uid_t uid, gid_t gid, std::string directory)
        : uid_(uid), gid_(gid), directory_(std::move(directory)) {}

    uid_t uid_;
    gid_t gid_;
    std::string directory_;  // where the copies of programs go
};

}  // namespace s120::test
