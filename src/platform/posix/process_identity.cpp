/*
 * Identifies the calling process by its ID and the start time parsed from its own stat text. The
 * ID is set first, so a failed open, read or parse still returns it.
 */
#include "platform/posix/process_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace s120::posix {

std::optional<uint64_t> StartTicksFromStat(std::string_view stat) {
    // Searching from the end finds the parenthesis that closes the name even if the name contains
    // one: "7 (a) b) S 1" leaves " S 1".
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = stat.substr(nameEnd + 1);
    // Fields 3 (state) onwards follow the name; the start time is field 22.
    constexpr int kFieldsToSkip = 22 - 3;
    // Each pass drops one field and stops at the blank after it; 19 passes remove fields 3 to 21.
    for (int field = 0; field < kFieldsToSkip; ++field) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return std::nullopt;
        const size_t end = rest.find(' ', start);
        if (end == std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(end);
    }
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return std::nullopt;
    uint64_t ticks = 0;
    size_t digits = 0;
    for (size_t i = start; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i, ++digits) {
        ticks = ticks * 10 + static_cast<uint64_t>(rest[i] - '0');
    }
    // Counting digits tells a field without a number from a genuine 0.
    if (digits == 0)
        return std::nullopt;
    return ticks;
}

ProcessIdentity CurrentProcessIdentity() {
    ProcessIdentity identity;
    identity.pid = static_cast<uint32_t>(getpid());
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return identity;
    char text[1024];
    ssize_t got;
    do {
        got = read(fd, text, sizeof text);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got > 0) {
        if (auto ticks = StartTicksFromStat(std::string_view(text, static_cast<size_t>(got))))
            identity.startTicks = *ticks;
    }
    return identity;
}

}  // namespace s120::posix
