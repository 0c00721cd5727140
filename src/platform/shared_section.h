// State shared by every process that has the driver loaded, and the named device lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace s120 {

// Name of the device lock used by real processes.
inline constexpr char kDefaultLockName[] = "Global\\QX734_U";

// Laid out in memory that all attached processes map.
struct SharedData {
    std::atomic<int32_t> scanInProgress;
    char lockName[16];  // NUL-terminated, zero-padded
    std::atomic<int32_t> attachCount;
};
static_assert(std::atomic<int32_t>::is_always_lock_free, "shared words must be lock-free");

enum class LockWait {
    Acquired,   // obtained normally
    Abandoned,  // obtained, but the previous owner ended without releasing
    TimedOut,
    Failed,
};

// A named mutex common to all processes. Recursive per thread, like a Windows mutex.
class DeviceLock {
  public:
    virtual ~DeviceLock() = default;
    virtual LockWait Acquire(uint32_t timeoutMs) = 0;
    // Gives back one level of ownership; no effect when the calling thread does not own it.
    virtual void Release() = 0;
};

// One process's attachment to the shared data and the lock. Creating it runs the attach
// steps (count the process in, create or open the lock); destroying it the detach steps.
class SharedSection {
  public:
    virtual ~SharedSection() = default;
    virtual SharedData& Data() = 0;
    virtual DeviceLock& Lock() = 0;
};

class SharedSectionService {
  public:
    virtual ~SharedSectionService() = default;
    // Attaches to the section and lock called `lockName`; null when the lock cannot be had
    // (the module load fails then).
    virtual std::unique_ptr<SharedSection> Attach(const std::string& lockName) = 0;
};

}  // namespace s120
