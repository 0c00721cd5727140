// The process's attachment to what it shares with every other process of the driver: the
// device lock, which one export at a time holds while it talks to the scanner, and the scan
// flag, which keeps every other caller off the device from SetScanParameter until StopScan.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "model/driver_status.h"
#include "platform/clock.h"
#include "platform/shared_section.h"

namespace s120 {

inline constexpr uint32_t kLockTimeoutMs = 6000;

class SharedAttachment {
  public:
    // Attaches at once; when that fails, every later use tries again first.
    SharedAttachment(SharedSectionService& service, std::string lockName, Clock& clock,
                     DriverStatus& status);
    SharedAttachment(const SharedAttachment&) = delete;
    SharedAttachment& operator=(const SharedAttachment&) = delete;

    // False while the lock could not be created or opened.
    bool attached() const { return section_.load(std::memory_order_acquire) != nullptr; }

    // The scan flag common to all processes (ScanInProgress). MarkScanInProgress claims it for
    // this process and is false when another running process holds it; ClearScanInProgress
    // gives up this process's claim. A flag whose owner has ended counts as clear and is
    // cleared. Without an attachment there is no flag: not set, not claimable.
    bool ScanInProgress();
    bool MarkScanInProgress();
    void ClearScanInProgress();

    // Refuses with 162 when a scan is in progress, else waits up to 6000 ms for the device
    // lock (attaching first if that has not succeeded yet). A lock obtained once a scan has
    // begun meanwhile, and an abandoned lock, are owned all the same but count as refused:
    // the caller releases the lock whatever the answer (DeviceLockHold).
    bool AcquireLock();
    void ReleaseLock();

  private:
    SharedSection* Section() const { return section_.load(std::memory_order_acquire); }
    // The attachment, made at most once; attaching again is tried until it succeeds.
    SharedSection* AttachIfNeeded();

    SharedSectionService& service_;
    const std::string lockName_;
    Clock& clock_;
    DriverStatus& status_;
    std::mutex attachMutex_;
    std::unique_ptr<SharedSection> shared_;  // under attachMutex_; set once
    std::atomic<SharedSection*> section_{nullptr};
};

// Holds the device lock for the life of a scope, as a locking export does.
class DeviceLockHold {
  public:
    explicit DeviceLockHold(SharedAttachment& lock) : lock_(lock), acquired_(lock.AcquireLock()) {}
    ~DeviceLockHold() { lock_.ReleaseLock(); }
    DeviceLockHold(const DeviceLockHold&) = delete;
    DeviceLockHold& operator=(const DeviceLockHold&) = delete;
    bool acquired() const { return acquired_; }

  private:
    SharedAttachment& lock_;
    bool acquired_;
};

}  // namespace s120
