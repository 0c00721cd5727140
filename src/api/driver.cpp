#include "api/driver.h"

#include <cctype>

namespace s120 {

uint8_t CallerToolForPath(const std::string& executablePath) {
    size_t cut = executablePath.find_last_of("\\/");
    std::string name = cut == std::string::npos ? executablePath : executablePath.substr(cut + 1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    uint8_t tool = kToolNone;
    if (name == "zelt.exe") {
        tool = kToolZelt;
    } else if (name == "marlpit.exe") {
        tool = kToolMarlpit;
    }
    if (name == "vexil.exe")
        tool = kToolVexil;
    return tool;
}

Driver::Driver(Platform& platform)
    : platform_(platform),
      callerTool_(CallerToolForPath(platform.hostExecutablePath)),
      shared_(platform.sharedSection.Attach(platform.lockName)),
      transport_(platform.usb, platform.usbIds),
      commands_(transport_, platform.clock, context_) {}

Driver::~Driver() {
    // A poller still running would outlive the state it reads.
    stopRequested_.store(1);
    buttonPoller_.Join();
}

bool Driver::AcquireLock() {
    if (!shared_) {
        setDriverStatus(status::kLockRefused);
        return false;
    }
    if (ScanInProgress()) {
        setDriverStatus(status::kLockRefused);
        return false;
    }
    // Not inside a blocking scope: the platform's lock waits in its own time (a system lock on
    // the system's clock, the test lock by sleeping on the virtual clock). On a virtual clock
    // a thread counted as blocked between its own polls lets time run past them, and the
    // button poller's samples and refusals would land at random instants.
    const LockWait wait = shared_->Lock().Acquire(kLockTimeoutMs);
    if (wait == LockWait::Acquired)
        return true;
    // An abandoned lock is owned all the same; the release at the end of the export gives it
    // back.
    setDriverStatus(status::kLockRefused);
    return false;
}

bool Driver::ScanInProgress() {
    return shared_ && shared_->Data().scanInProgress.load() != 0;
}

bool Driver::MarkScanInProgress() {
    if (!shared_)
        return false;
    shared_->Data().scanInProgress.store(1);
    return true;
}

void Driver::ClearScanInProgress() {
    if (shared_)
        shared_->Data().scanInProgress.store(0);
}

void Driver::ReleaseLock() {
    if (shared_)
        shared_->Lock().Release();
}

}  // namespace s120
