// The device lock and the scan flag of POSIX processes, in a lock file.
//
// Both are record locks on bytes of the file (record_lock.h): the kernel keeps them, no other
// process can spoil them, and they vanish with the process that held them. Byte 0 is the
// device lock, byte 1 the scan flag (held by the process that scans), byte 2 marks attached
// processes (each holds it shared, so a process that can hold it alone knows it is the only
// one), and each attached process holds one of the bytes 64 to 1087, by which they are
// counted. The file's own bytes only note who holds what
// (lock_file_block.h); they are read through the descriptor, never mapped, so a file that
// someone truncates or fills with garbage cannot fault or mislead a process.
//
// Where the file is:
// - "<system directory>/<file name>" when the system provides it (installed by the driver's
//   tmpfiles.d rule as /run/s120/s120.Global_5cQX734_5fU.lock, root's, mode 0666). Only root
//   can create, replace or remove it, so every user shares the one lock. It is never removed.
// - otherwise "<shared directory>/<file name>", /dev/shm: the first process creates it (mode
//   0666) and the last one to go removes it. Only a file of root's or of the process's own
//   user is used; a file that another user put there is refused, since that user could remove
//   it under running processes and so split the lock in two. Without the system's file,
//   processes of different users therefore share the lock only when root's process created it.
//
// Before use, the directory must be root's (or the user's own) and must not let others
// replace entries (writable by others only with the sticky bit), and the file must be a
// regular file with one link, opened without following a symbolic link and without waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/shared_section.h"

namespace s120::posix {

struct LockFileLocation {
    std::string systemDirectory = "/run/s120";
    std::string sharedDirectory = "/dev/shm";
};

// How long an attach may wait for what other processes are doing at the same moment (creating
// the file, or checking it as the first or last process).
inline constexpr uint32_t kAttachBoundMs = 1000;

// "s120." followed by the lock name with every character other than a letter, a digit or '-'
// written as '_' and two hex digits (so distinct lock names never share a file), then ".lock";
// very long names are replaced by a hash.
std::string LockFileName(const std::string& lockName);

class PosixSharedSectionService final : public SharedSectionService {
  public:
    explicit PosixSharedSectionService(LockFileLocation location = {},
                                       uint32_t attachBoundMs = kAttachBoundMs);

    // Null when the file cannot be had in a usable state within the bound.
    std::unique_ptr<SharedSection> Attach(const std::string& lockName) override;

  private:
    LockFileLocation location_;
    uint32_t attachBoundMs_;
};

// Removes the shared directory's lock file of `lockName`, for tests that used a private name.
// Processes still attached keep their open file. True when a file was removed.
bool RemoveSharedSection(const std::string& lockName, const LockFileLocation& location = {});

}  // namespace s120::posix
