// Locks on single bytes of a file that belong to an open file description (Linux "OFD" locks):
// not to a process or a thread. The kernel keeps them, so no other process can corrupt them,
// and drops them when the last descriptor of that open file is closed, also when its process
// dies. Two opens of one file, even in one process, conflict like two processes.
#pragma once

#include <sys/types.h>

#include <optional>

namespace s120::posix {

enum class ByteLock {
    Taken,  // held now (a lock held before by this open file is converted)
    Busy,   // another open file holds a conflicting lock
    Failed,
};

// Never waits. `exclusive` asks for a write lock, else a read lock.
ByteLock TryLockByte(int fd, off_t byte, bool exclusive);
void UnlockByte(int fd, off_t byte);

// Whether another open file holds any lock on the byte; nullopt when the kernel cannot say.
std::optional<bool> ByteLockedElsewhere(int fd, off_t byte);

}  // namespace s120::posix
