// The device lock and the scan flag of POSIX processes.
//
// Both are names in the abstract socket namespace (lock_socket.h), held by binding a socket to
// them: the kernel keeps them, no file name can pin them, and they vanish with the process
// that held them. "device" is the device lock, "scan" the scan flag (held by the process that
// scans), and each attached process holds one of "slot/0" to "slot/1023", by which they are
// counted.
//
// When the system provides a lock file (system_lock_file.h), a process also holds record locks
// on it: byte 0 with the device lock, byte 1 with the scan flag. That joins processes of other
// network namespaces, which do not share the socket names. A process takes the file up as soon
// as it finds it, so a file installed while processes run joins them from their next lock.
// Every process always holds the socket names as well, so processes agree on the lock whether
// or not the file is there, and whenever it comes or goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/shared_section.h"

namespace s120::posix {

struct LockFileLocation {
    std::string systemDirectory = "/run/s120";
};

// The number of attach slots; more processes than that are attached uncounted.
inline constexpr uint32_t kAttachSlots = 1024;

// "s120." followed by the lock name with every character other than a letter, a digit or '-'
// written as '_' and two hex digits (so distinct lock names never share a file), then ".lock";
// very long names are replaced by a hash.
std::string LockFileName(const std::string& lockName);

class PosixSharedSectionService final : public SharedSectionService {
  public:
    explicit PosixSharedSectionService(LockFileLocation location = {});

    // Null when this process cannot make the sockets or open the system's file now (no
    // descriptor or memory left). Never waits.
    std::unique_ptr<SharedSection> Attach(const std::string& lockName) override;

  private:
    LockFileLocation location_;
};

}  // namespace s120::posix
