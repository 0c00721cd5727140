/*
 * Wraps the fcntl commands for open file description locks. Each function describes its bytes with
 * ByteRange and passes them through Control, which repeats calls that a signal interrupted.
 * Nothing is remembered here; the kernel holds all lock state.
 */
#include "platform/posix/record_lock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

namespace s120::posix {

namespace {

// The braces also zero l_pid, which the OFD commands require.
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
    // POSIX lets a conflicting lock be reported with either error.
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

// With a lock on bytes 3 to 4 of the range 0 to 9, the result is 1 plus the counts for 0 to 2 and
// 5 to 9.
int CountLocksElsewhere(int fd, off_t first, off_t last) {
    if (first > last)
        return 0;
    struct flock range = ByteRange(F_WRLCK, first);
    range.l_len = last - first + 1;
    if (Control(fd, F_OFD_GETLK, range) != 0 || range.l_type == F_UNLCK)
        return 0;
    // The kernel names one conflicting lock; the rest lie to its left or right.
    const off_t lockFirst = std::max(range.l_start, first);
    // A length of 0 means up to the end of the file.
    const off_t lockLast =
        range.l_len == 0 ? last : std::min(last, range.l_start + range.l_len - 1);
    return 1 + CountLocksElsewhere(fd, first, lockFirst - 1) +
           CountLocksElsewhere(fd, lockLast + 1, last);
}

}  // namespace s120::posix
