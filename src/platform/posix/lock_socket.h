// Names in Linux's abstract socket namespace, held by binding a socket to them: a name is
// taken by one socket at a time and is free again the moment that socket closes, also when its
// process dies. Nothing of it is a file: no other user can link it, replace it, remove it or
// keep it after their processes have ended, and it needs no directory.
//
// The namespace belongs to the network namespace: processes share these names when they share
// that (a sandbox with a network of its own has names of its own).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/record_lock.h"

namespace s120::posix {

// "s120/" followed by the lock name escaped as in LockFileName (very long names replaced by a
// hash), then "/" and `role`: each lock name has its own set of names.
std::string LockSocketName(const std::string& lockName, std::string_view role);

// A datagram socket bound to a name while it is held. Never waits.
class NameHold {
  public:
    NameHold() = default;
    ~NameHold() { Release(); }
    NameHold(NameHold&& other) noexcept;
    NameHold& operator=(NameHold&& other) noexcept;
    NameHold(const NameHold&) = delete;
    NameHold& operator=(const NameHold&) = delete;

    // Taken (held from now on; a name held already by this object stays held), Busy (another
    // socket has it), Failed (no socket could be made: too many open files, no memory).
    ByteLock TryHold(const std::string& name);
    void Release();
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Whether some socket holds the name (this process's own included); nullopt when the kernel
// cannot say.
std::optional<bool> NameHeld(const std::string& name);

// Asks about several names through one socket. The answers are as NameHeld's.
class NameProbe {
  public:
    NameProbe();
    ~NameProbe();
    NameProbe(const NameProbe&) = delete;
    NameProbe& operator=(const NameProbe&) = delete;

    std::optional<bool> Held(const std::string& name);

  private:
    int fd_;
};

}  // namespace s120::posix
