// The driver's exports in several real processes on one machine: the scan flag that one
// process sets refuses the device to the others, and it does not outlive its process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix/lock_socket.h"
#include "support/other_user.h"

// Starts the export client as child processes that share one lock name, sends each its commands
// over a pipe, and compares the "<result> <status>" lines that come back. Run waits for the answer
// before it returns, so steps in different processes happen in the order a test writes them. The
// base fixture gives each test its own lock name and removes the shared section afterwards; the
// derived one adds a helper process that runs as another user and works on the same lock file.
extern char** environ;

namespace {

// One application process, talked to over pipes.
class Application {
  public:
    explicit Application(const std::string& lockName,
                         const std::string& settingsPath = "/nonexistent") {
        // Commands go to the child through in, answers come back through out; element 0 of each is
        // the read end.
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child must not keep the parent's ends: with its own copy of in[1] open it would
        // never see end of input, and so never leave its read loop.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The child gets these three variables and nothing of the parent's environment. envp
        // points into the strings, so they must stay unchanged until the spawn is done.
        std::vector<std::string> env = {"S120_DEVICE=sim", "S120_LOCK_NAME=" + lockName,
                                        "S120_SETTINGS=" + settingsPath};
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(S120_EXPORT_CLIENT), nullptr};
        if (posix_spawn(&pid_, S120_EXPORT_CLIENT, &actions, nullptr, argv, envp.data()) != 0) {
            throw std::runtime_error("spawn");
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends. If out[1] stayed open here, a read after the child's
        // death would block instead of reporting end of file.
        close(in[0]);
        close(out[1]);
        toChild_ = fdopen(in[1], "w");
        fromChild_ = fdopen(out[0], "r");
        // Takes the greeting off the pipe, so that the first Run reads the answer to its own
        // command.
        EXPECT_EQ(Read(), "ready");
    }
    // Closing the pipe ends the client's input loop, after which it calls TerminateDriver and
    // exits; waiting before the close would hang. Applications started later inherit this write
    // end, so they must end first, which the reverse destruction order of locals ensures.
    ~Application() {
        if (toChild_)
            fclose(toChild_);
        // After Kill pid_ is -1, and waitpid(-1) would wait for any child, the helper process
        // included.
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        if (fromChild_)
            fclose(fromChild_);
    }

    // "<result> <status>" of one export.
    std::string Run(const char* command) {
        std::fprintf(toChild_, "%s\n", command);
        // A stream on a pipe is fully buffered: without the flush the command stays here and Read
        // waits forever.
        std::fflush(toChild_);
        return Read();
    }
    // Ends the process at once, as a crash would.
    void Kill() {
        kill(pid_, SIGKILL);
        // Reaps the process, so that it is really gone before the test asks another one for the
        // device.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    // Returns an empty string at end of file, so a client that died shows up as a failed
    // comparison. The line end is stripped.
    std::string Read() {
        char line[128] = {};
        if (!std::fgets(line, sizeof line, fromChild_))
            return "";
        std::string text(line);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    pid_t pid_ = -1;
    FILE* toChild_ = nullptr;
    FILE* fromChild_ = nullptr;
};

class CrossProcess : public ::testing::Test {
  protected:
    std::string lockName = "s120-cross-process-" + std::to_string(getpid()) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(CrossProcess, AScanInOneProcessRefusesTheOthersUntilStopScan) {
    Application scanning(lockName);
    Application other(lockName);
    EXPECT_EQ(scanning.Run("init"), "1 0");
    EXPECT_EQ(other.Run("init"), "1 0");
    EXPECT_EQ(scanning.Run("scan"), "1 0");
    EXPECT_EQ(other.Run("init"), "0 162");
    EXPECT_EQ(other.Run("scan"), "0 162");
    EXPECT_EQ(scanning.Run("stop"), "1 0");
    EXPECT_EQ(other.Run("init"), "1 0");
}

// badscan asks for 300 by 600 dpi and fails with 151, yet the flag is already set: even the
// process that set it gets 162 for a second scan until it calls StopScan.
TEST_F(CrossProcess, ARefusedRequestStillHoldsTheDeviceUntilStopScan) {
    Application scanning(lockName);
    Application other(lockName);
    EXPECT_EQ(scanning.Run("init"), "1 0");
    EXPECT_EQ(scanning.Run("badscan"), "0 151");
    EXPECT_EQ(other.Run("init"), "0 162");
    EXPECT_EQ(scanning.Run("scan"), "0 162");
    EXPECT_EQ(scanning.Run("stop"), "1 0");
    EXPECT_EQ(other.Run("init"), "1 0");
}

TEST_F(CrossProcess, AProcessKilledMidScanLeavesNoFlagBehind) {
    Application crashed(lockName);
    Application other(lockName);
    EXPECT_EQ(crashed.Run("init"), "1 0");
    EXPECT_EQ(crashed.Run("scan"), "1 0");
    EXPECT_EQ(other.Run("init"), "0 162");
    crashed.Kill();
    // Its flag ended with it: the other process scans at once.
    EXPECT_EQ(other.Run("init"), "1 0");
    EXPECT_EQ(other.Run("scan"), "1 0");
    EXPECT_EQ(other.Run("stop"), "1 0");
}

TEST_F(CrossProcess, AStopScanOfAnotherProcessLeavesItsFlag) {
    Application scanning(lockName);
    Application other(lockName);
    EXPECT_EQ(scanning.Run("init"), "1 0");
    EXPECT_EQ(scanning.Run("scan"), "1 0");
    // StopScan answers "1 0" although it changed nothing; the next init shows that the flag still
    // stands.
    EXPECT_EQ(other.Run("stop"), "1 0");
    EXPECT_EQ(other.Run("init"), "0 162") << "the scanning process still owns the device";
    EXPECT_EQ(scanning.Run("stop"), "1 0");
    EXPECT_EQ(other.Run("init"), "1 0");
}

// No descriptor left (too many open files): the lock cannot be taken, so the locking exports
// are refused at once, and they work again once descriptors are free.
TEST_F(CrossProcess, NoDescriptorLeftRefusesTheDeviceUntilDescriptorsAreFree) {
    Application application(lockName);
    EXPECT_EQ(application.Run("init"), "1 0");
    EXPECT_EQ(application.Run("exhaust").rfind("exhausted ", 0), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(application.Run("init"), "0 162");
    EXPECT_EQ(application.Run("scan"), "0 162");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(application.Run("relieve"), "relieved");
    EXPECT_EQ(application.Run("init"), "1 0");
    EXPECT_EQ(application.Run("scan"), "1 0");
    EXPECT_EQ(application.Run("stop"), "1 0");
}

// Opening a FIFO for reading normally blocks until a writer appears. The second application uses
// the same lock name, so a lock kept by the first would show as a refusal.
TEST_F(CrossProcess, AFifoAsTheSettingsFileDoesNotStallInitializeDriver) {
    char pattern[] = "/tmp/s120-settings-fifo-XXXXXX";
    const std::string directory = mkdtemp(pattern);
    const std::string fifo = directory + "/settings.reg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        Application application(lockName, fifo);
        EXPECT_EQ(application.Run("init"), "1 0") << "no writer ever comes";
        Application other(lockName);
        EXPECT_EQ(other.Run("init"), "1 0") << "and the lock was given back";
    }
    // The block above has ended both clients; the directory must be empty before rmdir can remove
    // it.
    unlink(fifo.c_str());
    rmdir(directory.c_str());
}

// The same applications while a second, unprivileged user of the machine works against them.
class CrossProcessOtherUser : public CrossProcess {
  protected:
    void SetUp() override {
        std::string whyNot;
        user_ = s120::test::OtherUser::Get(whyNot);
        if (!user_)
            GTEST_SKIP() << whyNot;
        scanName_ = s120::posix::LockSocketName(lockName, "scan");
    }
    std::unique_ptr<s120::test::OtherUserProcess> Attack(std::vector<std::string> args) {
        args.insert(args.begin(), user_->Reachable(S120_LOCK_ATTACKER));
        auto attack = user_->Start(args);
        EXPECT_NE(attack, nullptr);
        if (attack) {
            EXPECT_EQ(attack->ReadLine(), "ready");
        }
        return attack;
    }
    const s120::test::OtherUser* user_ = nullptr;
    std::string scanName_;
};

// What the other user leaves behind once their process has ended refuses nothing: here a scan
// flag that they held with a socket sent into a message that nobody can receive.
TEST_F(CrossProcessOtherUser, AScanFlagLostInFlightRefusesNothing) {
    auto attack = Attack({"cycle", scanName_});
    ASSERT_NE(attack, nullptr);
    attack->Finish();
    Application application(lockName);
    // The kernel collects the lost socket in the background, a few milliseconds after the
    // attacker's process has ended.
    std::string init = application.Run("init");
    const auto start = std::chrono::steady_clock::now();
    while (init != "1 0" && std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
        init = application.Run("init");
    EXPECT_EQ(init, "1 0");
    EXPECT_EQ(application.Run("scan"), "1 0");
    EXPECT_EQ(application.Run("stop"), "1 0");
}

TEST_F(CrossProcessOtherUser, AScanFlagHeldByAnotherUserRefusesAtOnceAndOnlyWhileHeld) {
    Application application(lockName);
    EXPECT_EQ(application.Run("init"), "1 0");
    auto attack = Attack({"bind", scanName_});
    ASSERT_NE(attack, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(application.Run("init"), "0 162");
    EXPECT_EQ(application.Run("scan"), "0 162");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    attack->Finish();
    EXPECT_EQ(application.Run("init"), "1 0");
    EXPECT_EQ(application.Run("scan"), "1 0");
    EXPECT_EQ(application.Run("stop"), "1 0");
}

}  // namespace
