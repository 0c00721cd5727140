// The device lock of a POSIX process: an exclusive record lock on one byte of the lock file,
// which the kernel holds for this process's open file and drops when the process ends, with
// the behaviour of a Windows mutex on top: recursive per thread, released only by the thread
// that owns it, waits bounded in time, and "abandoned" when the previous owner ended while
// holding it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/shared_section.h"

namespace s120::posix {

// Where the lock notes its holder, so that the next holder learns that an owner ended without
// releasing (the kernel drops a dead process's record lock without a trace).
class HolderNote {
  public:
    virtual ~HolderNote() = default;
    // Called right after the record lock was taken: records this process as the holder, and
    // tells whether the note still named an earlier holder.
    virtual bool TakeOver() = 0;
    // Called right before the record lock is given back.
    virtual void Clear() = 0;
};

class RecordDeviceLock final : public DeviceLock {
  public:
    // `fd` (open for writing) and `note` outlive the lock.
    RecordDeviceLock(int fd, off_t byte, HolderNote& note);

    // 0xFFFFFFFF waits without a limit. Another process's hold is looked at every few
    // milliseconds (the kernel offers no timed wait for record locks).
    LockWait Acquire(uint32_t timeoutMs) override;
    void Release() override;
    // Gives back every level that the calling thread holds.
    void ReleaseAllHeldByCaller();

  private:
    LockWait TakeRecordLock(uint64_t deadlineNs);
    // The last level is given back; under mutex_.
    void GiveBack();

    const int fd_;
    const off_t byte_;
    HolderNote& note_;

    std::mutex mutex_;
    std::condition_variable released_;
    pid_t owner_ = 0;        // the thread of this process that owns the lock, 0: none
    uint32_t depth_ = 0;     // its levels
    bool claiming_ = false;  // a thread of this process is waiting for the record lock
};

}  // namespace s120::posix
