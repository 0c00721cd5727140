#include "platform/win32/win32_shared_section.h"

#include <windows.h>

#include "platform/scan_claim.h"
#include "platform/win32/lock_access.h"
#include "platform/win32/lock_security.h"
#include "platform/win32/process_identity.h"

namespace s120::win32 {

namespace {

class Win32DeviceLock final : public DeviceLock {
  public:
    explicit Win32DeviceLock(HANDLE mutex) : mutex_(mutex) {}

    LockWait Acquire(uint32_t timeoutMs) override {
        switch (WaitForSingleObject(mutex_, timeoutMs)) {
            case WAIT_OBJECT_0:
                return LockWait::Acquired;
            case WAIT_ABANDONED:
                return LockWait::Abandoned;
            case WAIT_TIMEOUT:
                return LockWait::TimedOut;
            default:
                return LockWait::Failed;
        }
    }

    // The system refuses the release of a mutex that the calling thread does not own, and
    // that refusal is exactly the "no effect" wanted here.
    void Release() override { ReleaseMutex(mutex_); }

  private:
    HANDLE mutex_;
};

class Win32SharedSection final : public SharedSection {
  public:
    Win32SharedSection(SharedData& data, HANDLE mutex)
        : data_(data), mutex_(mutex), lock_(mutex), identity_(CurrentProcessIdentity()) {}
    ~Win32SharedSection() override {
        data_.attachCount.fetch_sub(1);
        CloseHandle(mutex_);
    }

    DeviceLock& Lock() override { return lock_; }
    bool ScanInProgress() override { return ScanClaimHeld(data_, identity_, ProcessIsRunning); }
    bool MarkScanInProgress() override { return ClaimScan(data_, identity_, ProcessIsRunning); }
    void ClearScanInProgress() override { ReleaseScanClaim(data_, identity_); }
    int32_t AttachCount() override { return data_.attachCount.load(); }

  private:
    SharedData& data_;
    HANDLE mutex_;
    Win32DeviceLock lock_;
    const uint64_t identity_;
};

HANDLE CreateLock(LockSecurity& security, const std::string& name) {
    return CreateMutexA(security.attributes(), FALSE, name.c_str());
}

HANDLE OpenLock(uint32_t osMajorVersion, const std::string& name) {
    return OpenMutexA(LockOpenAccess(osMajorVersion), FALSE, name.c_str());
}

}  // namespace

std::unique_ptr<SharedSection> Win32SharedSectionService::Attach(const std::string& lockName) {
    const uint32_t osMajor = OsMajorVersion();
    LockSecurity security(osMajor);

    const bool first = data_.attachCount.fetch_add(1) + 1 == 1;
    HANDLE mutex = first ? CreateLock(security, lockName) : OpenLock(osMajor, lockName);
    if (!mutex) {
        // The other way once: a process that counted itself in before us may not have
        // created the lock yet (then we create it), or a lock left by processes whose count
        // was lost may exist already with rights that let us only open it.
        mutex = first ? OpenLock(osMajor, lockName) : CreateLock(security, lockName);
    }
    if (!mutex) {
        data_.attachCount.fetch_sub(1);
        return nullptr;
    }
    return std::make_unique<Win32SharedSection>(data_, mutex);
}

}  // namespace s120::win32
