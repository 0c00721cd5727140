// Real application processes on one private lock name, killed with SIGKILL at random points of
// their work (holding the device lock, in the power-on sequence, in a scan) and started again,
// hundreds of times in one run. A witness that knows nothing of the driver (see
// crash_client.cpp) sees that two processes never hold the device lock at once; no locking
// export waits past its 6 s; and after the last kill the next application finds the device
// free at once: the lock of a killed holder and the scan flag of a killed scanner are given up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faults/crash_witness.h"

extern char** environ;

namespace s120::faults {
namespace {

constexpr int kKills = 320;

class Harness {
  public:
    Harness() {
        lockName_ = "s120-crash-" + std::to_string(getpid());
        witnessPath_ = "/dev/shm/s120-crash-witness-" + std::to_string(getpid());
        const int fd = open(witnessPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, 4096), 0);
        void* map = mmap(nullptr, sizeof(Witness), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        EXPECT_NE(map, MAP_FAILED);
        witness_ = static_cast<Witness*>(map);
    }
    ~Harness() {
        munmap(witness_, sizeof(Witness));
        unlink(witnessPath_.c_str());
    }

    // Starts an application; with `output`, its standard output is read into it at exit.
    // `more` adds to its environment.
    pid_t Start(const std::string& mode, int* output = nullptr,
                const std::vector<std::string>& more = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int out[2] = {-1, -1};
        if (output) {
            EXPECT_EQ(pipe(out), 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_addclose(&actions, out[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        std::vector<std::string> env = {"S120_DEVICE=sim", "S120_LOCK_NAME=" + lockName_,
                                        "S120_SETTINGS=/nonexistent",
                                        "S120_WITNESS=" + witnessPath_};
        env.insert(env.end(), more.begin(), more.end());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string modeArg = mode;
        char* argv[] = {const_cast<char*>(S120_CRASH_CLIENT), modeArg.data(), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, S120_CRASH_CLIENT, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (output) {
            close(out[1]);
            *output = out[0];
        }
        return pid;
    }

    Witness& witness() { return *witness_; }

  private:
    std::string lockName_;
    std::string witnessPath_;
    Witness* witness_ = nullptr;
};

std::string ReadAll(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

TEST(CrashHarness, KilledApplicationsNeverShareTheLockAndLeaveNothingBehind) {
    Harness harness;
    // Three processes in the lock's short exports, two in the power-on sequence, one scanning.
    const std::vector<std::string> modes = {"lock", "lock", "lock", "poweron", "poweron", "scan"};
    std::vector<pid_t> running;
    for (const std::string& mode : modes)
        running.push_back(harness.Start(mode));

    std::mt19937 random(0x5120);
    int kills = 0;
    while (kills < kKills) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 60));
        const size_t victim = random() % running.size();
        ASSERT_EQ(kill(running[victim], SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(running[victim], &status, 0), running[victim]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "process " << victim << " ended on its own: " << status;
        ++kills;
        running[victim] = harness.Start(modes[victim]);
    }
    for (pid_t pid : running) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    Witness& w = harness.witness();
    std::printf(
        "%d kills; %lld grants, %lld taken over from a killed holder, %lld locking calls "
        "timed (longest %lld ms), %lld refusals\n",
        kills, static_cast<long long>(w.grants.load()), static_cast<long long>(w.takeovers.load()),
        static_cast<long long>(w.calls.load()),
        static_cast<long long>(w.longestLockedCallMs.load()),
        static_cast<long long>(w.refusals.load()));
    EXPECT_EQ(w.overlaps.load(), 0) << "two processes held the device lock at once";
    EXPECT_GT(w.grants.load(), kKills) << "the processes hardly took the lock";
    EXPECT_GT(w.takeovers.load(), 0) << "no process was killed while holding the lock";
    // 6 s for the lock, and a little for the export's own work and the machine's load.
    EXPECT_LT(w.longestLockedCallMs.load(), 6000 + 1500);

    // The next application: the lock of the last holder and the scan flag of the last scanner
    // are free at once.
    int output = -1;
    const pid_t probe = harness.Start("probe", &output);
    const std::string answer = ReadAll(output);
    waitpid(probe, nullptr, 0);
    int init = 0, set = 0, stop = 0, lamp = 0, status = 0;
    long long took = 0;
    ASSERT_EQ(std::sscanf(answer.c_str(), "%d %d %d %d %d %lld", &init, &set, &stop, &lamp, &status,
                          &took),
              6)
        << answer;
    EXPECT_EQ(init, 1);
    EXPECT_EQ(set, 1) << "the scan flag of a killed process was left set";
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(lamp, 1);
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, 2000) << "the next application waited for the device";
}

// Applications that share one virtual scanner through its state file, as processes share a
// powered scanner, killed at points all through the power-on and a scan: each time, the next
// application powers up, scans and gets the same image as one that nobody disturbed.
TEST(CrashHarness, KillsWithTheScannersStateKeptLeaveTheNextImageUntouched) {
    Harness harness;
    char pattern[] = "/tmp/s120-crash-state-XXXXXX";
    const std::string directory = mkdtemp(pattern);
    const std::string state = directory + "/scanner.state";
    // The mechanics 50 times as fast as the real scanner's: a whole run takes 3 to 5 s.
    const std::vector<std::string> sim = {"S120_SIM_STATE=" + state, "S120_SIM_NOISE=0",
                                          "S120_SIM_SPEED=50"};
    const auto run = [&] {
        int output = -1;
        const pid_t pid = harness.Start("image", &output, sim);
        const std::string answer = ReadAll(output);
        waitpid(pid, nullptr, 0);
        return answer;
    };
    const auto start = std::chrono::steady_clock::now();
    const std::string undisturbed = run();
    const auto runMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    ASSERT_EQ(undisturbed.substr(0, 8), "1 1 1 1 ") << undisturbed;
    // Killed at eight points from the start of the power-on to the end of the scan.
    constexpr int kStateKills = 8;
    for (int i = 1; i <= kStateKills; ++i) {
        const long at = runMs * i / (kStateKills + 1);
        SCOPED_TRACE("killed after " + std::to_string(at) + " ms");
        const pid_t victim = harness.Start("image", nullptr, sim);
        std::this_thread::sleep_for(std::chrono::milliseconds(at));
        kill(victim, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(victim, &status, 0), victim);
        EXPECT_EQ(run(), undisturbed);
    }
    // A process killed while it wrote the state leaves its temporary file (at most one each).
    size_t leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        leftovers += entry.path() != state ? 1 : 0;
    std::printf("%d kills with the state kept; %zu temporary files left by them\n", kStateKills,
                leftovers);
    EXPECT_LE(leftovers, size_t{kStateKills});
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace s120::faults
