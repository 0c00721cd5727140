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
      transport_(platform.usb, platform.usbIds),
      commands_(transport_, platform.clock, context_) {
    AttachIfNeeded();
}

Driver::~Driver() {
    // A poller still running would outlive the state it reads.
    stopRequested_.store(1);
    buttonPoller_.Join();
}

SharedSection* Driver::AttachIfNeeded() {
    if (SharedSection* section = Section())
        return section;
    std::lock_guard<std::mutex> lock(attachMutex_);
    if (!shared_) {
        shared_ = platform_.sharedSection.Attach(platform_.lockName);
        section_.store(shared_.get(), std::memory_order_release);
    }
    return shared_.get();
}

bool Driver::AcquireLock() {
    // An attach that has to wait for other processes counts against the lock's time-out.
    const uint32_t start = platform_.clock.TickCount();
    SharedSection* section = AttachIfNeeded();
    if (!section || section->ScanInProgress()) {
        setDriverStatus(status::kLockRefused);
        return false;
    }
    // Not inside a blocking scope: the platform's lock waits in its own time (a system lock on
    // the system's clock, the test lock by sleeping on the virtual clock). On a virtual clock
    // a thread counted as blocked between its own polls lets time run past them, and the
    // button poller's samples and refusals would land at random instants.
    const uint32_t spent = platform_.clock.TickCount() - start;
    const LockWait wait =
        section->Lock().Acquire(spent < kLockTimeoutMs ? kLockTimeoutMs - spent : 0);
    if (wait == LockWait::Acquired)
        return true;
    // An abandoned lock is owned all the same; the release at the end of the export gives it
    // back.
    setDriverStatus(status::kLockRefused);
    return false;
}

bool Driver::ScanInProgress() {
    SharedSection* section = Section();
    return section && section->ScanInProgress();
}

bool Driver::MarkScanInProgress() {
    SharedSection* section = Section();
    return section && section->MarkScanInProgress();
}

void Driver::ClearScanInProgress() {
    if (SharedSection* section = Section())
        section->ClearScanInProgress();
}

void Driver::ReleaseLock() {
    if (SharedSection* section = Section())
        section->Lock().Release();
}

}  // namespace s120
