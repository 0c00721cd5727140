// Environment values a virtual scanner cannot use, in a real process: a C application (no C++
// runtime of its own, so the library's load step runs before any C++ stream exists) must
// start, be told on its standard error which value was not used, and find no scanner.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct ClientRun {
    bool exited = false;  // ended by itself, not by a signal or the time limit
    int code = -1;
    std::string errors;  // its standard error
};

// Runs the C client with `arguments` and the variables, for at most 60 s.
ClientRun RunClient(const std::vector<std::string>& arguments, std::vector<std::string> env) {
    ClientRun run;
    int err[2];
    if (pipe(err) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {S120_C_CLIENT};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, S120_C_CLIENT, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    if (spawned != 0) {
        close(err[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[512];
    for (;;) {
        pollfd p{err[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        run.errors.append(buffer, static_cast<size_t>(n));
    }
    close(err[0]);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    if (ended != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return run;
    }
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

class EnvironmentValues : public ::testing::Test {
  protected:
    std::vector<std::string> Env(const std::string& variable) const {
        return {"S120_DEVICE=sim", "S120_LOCK_NAME=" + lockName, "S120_SETTINGS=/nonexistent",
                variable};
    }
    std::string lockName = "s120-env-values-" + std::to_string(getpid());
};

TEST_F(EnvironmentValues, AnUnusableValueIsReportedAndLeavesNoScanner) {
    const std::vector<std::string> values = {
        "S120_SIM_SEED=abc",           "S120_SIM_FAULTS=foo",      "S120_SIM_NOISE=x",
        "S120_SIM_NOISE=inf",          "S120_SIM_START=zz",        "S120_SIM_SPEED=0",
        "S120_SIM_BUTTONS=9@1+1",      "S120_SIM_TIMING=x",        "S120_SIM_BUS=medium",
        "S120_SIM_SCENE=/nonexistent", "S120_SIM_SCENE_DPI=1e300", "S120_SIM_STATE=/",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        // The client checks that InitializeDriver fails with 129 (no scanner).
        const ClientRun run = RunClient({"absent"}, Env(value));
        EXPECT_TRUE(run.exited) << run.errors;
        EXPECT_EQ(run.code, 0) << run.errors;
        const std::string name = value.substr(0, value.find('='));
        EXPECT_NE(run.errors.find("s120 virtual scanner: " + name), std::string::npos)
            << run.errors;
        EXPECT_NE(run.errors.find("the driver finds no scanner"), std::string::npos) << run.errors;
    }
}

TEST_F(EnvironmentValues, UsableValuesGiveTheScannerWithoutAWord) {
    const ClientRun run = RunClient({}, Env("S120_SIM_SEED=0x2a"));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
}

}  // namespace
