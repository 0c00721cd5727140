#include "model/shared_attachment.h"

namespace s120 {

SharedAttachment::SharedAttachment(SharedSectionService& service, std::string lockName,
                                   Clock& clock, DriverStatus& status)
    : service_(service), lockName_(std::move(lockName)), clock_(clock), status_(status) {
    AttachIfNeeded();
}

SharedSection* SharedAttachment::AttachIfNeeded() {
    if (SharedSection* section = Section())
        return section;
    std::lock_guard<std::mutex> lock(attachMutex_);
    if (!shared_) {
        shared_ = service_.Attach(lockName_);
        section_.store(shared_.get(), std::memory_order_release);
    }
    return shared_.get();
}

bool SharedAttachment::AcquireLock() {
    // An attach that has to wait for other processes counts against the lock's time-out.
    const uint32_t start = clock_.TickCount();
    SharedSection* section = AttachIfNeeded();
    if (!section || section->ScanInProgress()) {
        status_.set(status::kLockRefused);
        return false;
    }
    // Not inside a blocking scope: the platform's lock waits in its own time (a system lock on
    // the system's clock, the test lock by sleeping on the virtual clock). On a virtual clock
    // a thread counted as blocked between its own polls lets time run past them, and the
    // button poller's samples and refusals would land at random instants.
    const uint32_t spent = clock_.TickCount() - start;
    const LockWait wait =
        section->Lock().Acquire(spent < kLockTimeoutMs ? kLockTimeoutMs - spent : 0);
    // A scan may have been set up while this thread waited: SetScanParameter sets the flag
    // while it holds the lock, and from then on StartScan drives the device without it. Such
    // a lock is refused as if the flag had been seen before the wait.
    if (wait == LockWait::Acquired && !section->ScanInProgress())
        return true;
    // A lock refused after the wait, or an abandoned one, is owned all the same; the release
    // at the end of the export gives it back.
    status_.set(status::kLockRefused);
    return false;
}

void SharedAttachment::ReleaseLock() {
    if (SharedSection* section = Section())
        section->Lock().Release();
}

bool SharedAttachment::ScanInProgress() {
    SharedSection* section = Section();
    return section && section->ScanInProgress();
}

bool SharedAttachment::MarkScanInProgress() {
    SharedSection* section = Section();
    return section && section->MarkScanInProgress();
}

void SharedAttachment::ClearScanInProgress() {
    if (SharedSection* section = Section())
        section->ClearScanInProgress();
}

}  // namespace s120
