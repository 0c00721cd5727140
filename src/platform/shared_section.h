// State shared by every process that has the driver loaded: the named device lock and the scan
// flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace s120 {

// Name of the device lock used by real processes.
inline constexpr char kDefaultLockName[] = "Global\\QX734_U";

// The shared data where it lives in memory that every attached process maps (the Windows
// module's shared section, and the stand-in of the tests). The Linux backend keeps nothing of
// this in memory that other users can write; see posix/posix_shared_section.h.
struct SharedData {
    std::atomic<int32_t> scanInProgress;
    char lockName[16];  // NUL-terminated, zero-padded
    std::atomic<int32_t> attachCount;
    // The process that set scanInProgress, as a process identity (see scan_claim.h); 0 when
    // it is not known.
    std::atomic<uint64_t> scanOwner;
};
static_assert(std::atomic<int32_t>::is_always_lock_free, "shared words must be lock-free");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared words must be lock-free");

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
    virtual DeviceLock& Lock() = 0;

    // The scan flag (ScanInProgress) records which process set it. True while it is set by a
    // process that is still running, this one included; a flag whose owner has ended is
    // cleared here, so the device is free again at once.
    virtual bool ScanInProgress() = 0;
    // Sets the flag for this process. False, with nothing changed, when another running
    // process holds it.
    virtual bool MarkScanInProgress() = 0;
    // Clears the flag if this process holds it; a flag of another running process stays.
    virtual void ClearScanInProgress() = 0;

    // The number of processes attached; for tests and diagnostics, never for decisions.
    virtual int32_t AttachCount() = 0;
};

class SharedSectionService {
  public:
    virtual ~SharedSectionService() = default;
    // Attaches to the section and lock called `lockName`; null when the lock cannot be had.
    // Returns within a bounded time, whatever other processes do.
    virtual std::unique_ptr<SharedSection> Attach(const std::string& lockName) = 0;
};

}  // namespace s120
