// Runs s120-scan as a user would: a process with its own arguments and environment, its exit
// status, what it printed on stdout and stderr, and its peak memory.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace s120::tooltest {

struct ToolRun {
    int exitStatus = -1;  // the exit code, or 128 + the signal that ended it
    std::string out;
    std::string err;
    long peakRssKb = 0;
};

// Environment changes for the child: a value replaces the variable, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// The tool (S120_TOOL_PATH) with these arguments; stdin is /dev/null unless `input` is given.
// `wrapper` is a command that runs the tool (setpriv, …), placed before it.
ToolRun RunTool(const std::vector<std::string>& args, const EnvironmentChanges& env = {},
                const std::optional<std::string>& input = std::nullopt,
                const std::vector<std::string>& wrapper = {});

// A tool process that runs while the test watches it.
class RunningTool {
  public:
    RunningTool(const std::vector<std::string>& args, const EnvironmentChanges& env = {},
                const std::string& inputPath = "/dev/null",
                const std::vector<std::string>& wrapper = {});
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    // Reads stderr until `text` appears in it or the process ends; true when it appeared.
    bool WaitForStderr(const std::string& text);
    void Signal(int signal);
    // Waits for the end; collects the rest of the output.
    ToolRun Finish();

  private:
    void ReadAvailable(bool block);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    ToolRun run_;
};

// The environment every tool run starts from: a lock name of its own for the test, no settings
// file, the virtual scanner unset.
EnvironmentChanges BaseEnvironment();

// A fresh empty directory for the test's files, removed with its contents at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

bool FileExists(const std::string& path);

}  // namespace s120::tooltest
