/*
 * Decides whether the file at a path may serve as the lock file, and opens it if so. The path is
 * examined with lstat and its directory with stat before anything is opened. Afterwards fstat on
 * the descriptor must show the same device and inode, so a file swapped in between is turned away.
 * `fd` is written only on Opened, and the caller then owns the descriptor.
 */
#include "platform/posix/system_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace s120::posix {

namespace {

// With O_NOFOLLOW, a symbolic link put there after the lstat makes open fail with ELOOP, which
// ends as Ignored.
constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

bool TrustedOwner(uid_t owner) {
    return owner == 0 || owner == geteuid();
}

// Nobody but root and the process's own user may have put or replaced anything in it.
bool DirectoryIsSafe(const std::string& directory) {
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    if (!TrustedOwner(status.st_uid))
        return false;
    const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Mode 1777 passes and 0775 does not: under the sticky bit others may add entries, but not
    // rename or remove those of another user.
    return !othersMayWrite || (status.st_mode & S_ISVTX) != 0;
}

bool Usable(const struct stat& status) {
    return S_ISREG(status.st_mode) && TrustedOwner(status.st_uid);
}

// Errors that say the process is short of something for now, not that the file is unusable.
bool Shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR ||
           error == EAGAIN;
}

}  // namespace

SystemFileState OpenSystemLockFile(const std::string& directory, const std::string& fileName,
                                   int& fd) {
    const std::string path = directory + "/" + fileName;
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return SystemFileState::Absent;
        return Shortage(errno) ? SystemFileState::Failed : SystemFileState::Ignored;
    }
    if (!Usable(named) || !DirectoryIsSafe(directory))
        return SystemFileState::Ignored;
    const int opened = open(path.c_str(), kOpenFlags);
    if (opened < 0) {
        if (errno == ENOENT)
            return SystemFileState::Absent;  // removed a moment ago
        return Shortage(errno) ? SystemFileState::Failed : SystemFileState::Ignored;
    }
    struct stat status {};
    if (fstat(opened, &status) != 0 || !Usable(status) || status.st_dev != named.st_dev ||
        status.st_ino != named.st_ino) {
        close(opened);
        return SystemFileState::Ignored;
    }
    fd = opened;
    return SystemFileState::Opened;
}

}  // namespace s120::posix
