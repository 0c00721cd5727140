#include "platform/posix/record_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

namespace s120::posix {

namespace {

struct flock ByteRange(short type, off_t byte) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return range;
}

int Control(int fd, int command, struct flock& range) {
    for (;;) {
        int rc = fcntl(fd, command, &range);
        if (rc == 0 || errno != EINTR)
            return rc;
    }
}

}  // namespace

ByteLock TryLockByte(int fd, off_t byte, bool exclusive) {
    struct flock range = ByteRange(exclusive ? F_WRLCK : F_RDLCK, byte);
    if (Control(fd, F_OFD_SETLK, range) == 0)
        return ByteLock::Taken;
    return errno == EAGAIN || errno == EACCES ? ByteLock::Busy : ByteLock::Failed;
}

void UnlockByte(int fd, off_t byte) {
    struct flock range = ByteRange(F_UNLCK, byte);
    Control(fd, F_OFD_SETLK, range);
}

std::optional<bool> ByteLockedElsewhere(int fd, off_t byte) {
    // A write lock conflicts with every lock of another open file, so the kernel reports any.
    struct flock range = ByteRange(F_WRLCK, byte);
    if (Control(fd, F_OFD_GETLK, range) != 0)
        return std::nullopt;
    return range.l_type != F_UNLCK;
}

namespace {

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        const size_t end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && stop == end;
}

}  // namespace

int CountReadLocksInTable(std::string_view table, unsigned major, unsigned minor, uint64_t inode,
                          off_t byte) {
    // "<n>: <class> <ADVISORY|MANDATORY> <READ|WRITE> <pid> <maj>:<min>:<inode> <start> <end>",
    // with "->" after "<n>:" for a waiter, and "EOF" as an open end.
    int count = 0;
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string_view::npos)
            end = table.size();
        const std::vector<std::string_view> words = Words(table.substr(at, end - at));
        at = end + 1;
        if (words.size() != 8 || words[1] == "->" || words[3] != "READ")
            continue;
        const std::string_view file = words[5];
        const size_t first = file.find(':');
        const size_t second = file.find(':', first == std::string_view::npos ? 0 : first + 1);
        unsigned fileMajor = 0, fileMinor = 0;
        uint64_t fileInode = 0;
        int64_t start = 0, last = 0;
        if (second == std::string_view::npos ||
            !ParseNumber(file.substr(0, first), fileMajor, 16) ||
            !ParseNumber(file.substr(first + 1, second - first - 1), fileMinor, 16) ||
            !ParseNumber(file.substr(second + 1), fileInode) || !ParseNumber(words[6], start)) {
            continue;
        }
        if (words[7] == "EOF") {
            last = INT64_MAX;
        } else if (!ParseNumber(words[7], last)) {
            continue;
        }
        if (fileMajor == major && fileMinor == minor && fileInode == inode && start <= byte &&
            byte <= last) {
            ++count;
        }
    }
    return count;
}

int CountReadLocks(int fd, off_t byte) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return -1;
    const int table = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (table < 0)
        return -1;
    std::string text;
    char chunk[8192];
    for (;;) {
        ssize_t got = read(table, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    close(table);
    return CountReadLocksInTable(text, ::major(status.st_dev), ::minor(status.st_dev),
                                 static_cast<uint64_t>(status.st_ino), byte);
}

}  // namespace s120::posix
