// The result of a step of the tool: an exit status and, on failure, the message for the user.
#pragma once

#include <string>

#include "exit_status.h"

namespace s120tool {

struct Outcome {
    int exitStatus = kExitOk;
    std::string message;

    bool ok() const { return exitStatus == kExitOk; }
    static Outcome Ok() { return {}; }
    static Outcome Fail(int status, std::string text) { return {status, std::move(text)}; }
};

}  // namespace s120tool
