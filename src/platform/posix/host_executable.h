// The full path of the executable that the process runs.
#pragma once

#include <string>

namespace s120::posix {

// Empty when the system does not say.
std::string HostExecutablePath();

}  // namespace s120::posix
