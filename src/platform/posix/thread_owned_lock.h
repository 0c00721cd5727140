// The device lock of a POSIX process: a lock that the process as a whole holds against the
// other processes (ProcessLock), with the behaviour of a Windows mutex on top: recursive per
// thread, released only by the thread that owns it, waits bounded in time, and "abandoned" for
// the next thread of the process when the thread that owned it ended without releasing.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/posix/record_lock.h"
#include "platform/shared_section.h"

namespace s120::posix {

// What the process holds against other processes. One thread of the process at a time takes
// or gives it.
class ProcessLock {
  public:
    virtual ~ProcessLock() = default;
    // Never waits.
    virtual ByteLock TryTake() = 0;
    virtual void Give() = 0;
};

class ThreadOwnedLock final : public DeviceLock {
  public:
    // `lock` outlives this object.
    explicit ThreadOwnedLock(ProcessLock& lock);

    // 0xFFFFFFFF waits without a limit. Another process's hold is looked at every few
    // milliseconds (the kernel offers no timed wait for these locks).
    LockWait Acquire(uint32_t timeoutMs) override;
    void Release() override;
    // Gives back every level that the calling thread holds.
    void ReleaseAllHeldByCaller();

  private:
    LockWait TakeProcessLock(uint64_t deadlineNs);
    // The last level is given back; under mutex_.
    void GiveBack();

    ProcessLock& lock_;

    std::mutex mutex_;
    std::condition_variable released_;
    pid_t owner_ = 0;        // the thread of this process that owns the lock, 0: none
    uint32_t depth_ = 0;     // its levels
    bool claiming_ = false;  // a thread of this process is waiting for the process lock
};

}  // namespace s120::posix
