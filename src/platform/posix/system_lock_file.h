// The lock file that the system may provide: "<system directory>/<file name>", put there at
// boot by the driver's tmpfiles.d rule (/run/s120/s120.Global_5cQX734_5fU.lock, root's, mode
// 0666). Its record locks (record_lock.h) join processes that do not share a network
// namespace, and so not the lock's socket names (lock_socket.h).
//
// Its bytes are never read or written, so what anybody writes into it means nothing. Only root
// (or the process's own user) can have put it there: the directory must be theirs and must not
// let others replace entries (writable by others only with the sticky bit), and the file must
// be a regular file of theirs, opened without following a symbolic link and without waiting.
// Other names of the file elsewhere change nothing.
#pragma once

#include <string>

namespace s120::posix {

enum class SystemFileState {
    Absent,   // nothing at the path
    Ignored,  // something is there that may not or cannot be used; the lock goes without it
    Opened,   // `fd` is the file, open for reading and writing
    Failed,   // the file is there, but this process cannot open it now (no descriptor left)
};

SystemFileState OpenSystemLockFile(const std::string& directory, const std::string& fileName,
                                   int& fd);

}  // namespace s120::posix
