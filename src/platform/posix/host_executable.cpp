/*
 * Finds the running program's path through the /proc/self/exe link, doubling the buffer up to
 * 65536 bytes.
 */
#include "platform/posix/host_executable.h"

#include <unistd.h>

#include <vector>

namespace s120::posix {

std::string HostExecutablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::string();
        // readlink cuts off silently, so a full buffer may hold a partial path.
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        if (buffer.size() >= 65536)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace s120::posix
