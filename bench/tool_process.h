// s120-scan run as a process by the benches, as a user runs it, on the virtual scanner at full
// speed (S120_SIM_SPEED=1000), and what the operating system reports of the run.
#pragma once

#include <string>
#include <vector>

namespace s120bench {

struct ToolRun {
    int status = -1;        // exit status, or 128 + the signal
    long peakKb = 0;        // peak resident set
    double cpuSeconds = 0;  // user and system, every thread
    double wallSeconds = 0;
    long long fileBytes = 0;  // of the output file, which is removed after the run
};

// Runs `tool` with `args` and its image into `output` (with -o, or through its standard output
// when `toStdout`), under a lock name of its own made from `lockTag`.
ToolRun RunTool(const std::string& tool, const std::string& lockTag,
                const std::vector<std::string>& args, const std::string& output, bool toStdout);

// "a,b,c" as its parts.
std::vector<std::string> Split(const std::string& text);
// Whether `name` is in `list`; an empty list wants every name.
bool Wanted(const std::vector<std::string>& list, const std::string& name);

}  // namespace s120bench
