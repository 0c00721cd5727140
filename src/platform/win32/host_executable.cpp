#include "platform/win32/host_executable.h"

#include <windows.h>

#include <vector>

namespace s120::win32 {

std::string HostExecutablePath() {
    // The path is cut to the buffer when it does not fit, so grow until it does.
    std::vector<char> path(MAX_PATH);
    while (path.size() <= 32768) {
        DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size())
            return std::string(path.data(), length);
        path.resize(path.size() * 2);
    }
    return {};
}

}  // namespace s120::win32
