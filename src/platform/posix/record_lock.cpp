/*
 * Builds a one-byte lock request and hands it to fcntl, retrying when a signal interrupts the
 * call, so that taking, releasing and probing a byte differ only in the lock type and command
 * passed.
 */
#include "platform/posix/record_lock.h"

#include <fcntl.h>

#include <cerrno>

namespace s120::posix {

namespace {

struct flock ByteRange(short type, off_t byte) {
    // The zeroed l_pid matters: the kernel refuses the OFD commands with EINVAL when it is not 0.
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
    // F_OFD_GETLK overwrites the request with a conflicting lock, or sets l_type to F_UNLCK when
    // there is none.
    return range.l_type != F_UNLCK;
}

}  // namespace s120::posix
