// The full path of the executable that the process runs.
#pragma once

#include <string>

namespace s120::win32 {

// The process's main module, not this one; empty when the system does not say.
std::string HostExecutablePath();

}  // namespace s120::win32
