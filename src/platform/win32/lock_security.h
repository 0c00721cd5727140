// The security attributes the device lock is created with: an inheritable handle, and an
// access list that lets every user wait on and release the lock while the system and the
// administrators keep full control.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace s120::win32 {

class LockSecurity {
  public:
    explicit LockSecurity(uint32_t osMajorVersion);
    ~LockSecurity();
    LockSecurity(const LockSecurity&) = delete;
    LockSecurity& operator=(const LockSecurity&) = delete;

    // False when the access list could not be built; the attributes then carry no
    // descriptor, so the lock gets the system's default security.
    bool complete() const { return complete_; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    PSID everyone_ = nullptr;
    PSID system_ = nullptr;
    PSID administrators_ = nullptr;
    std::vector<uint8_t> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool complete_ = false;
};

// Major version of the running system.
uint32_t OsMajorVersion();

}  // namespace s120::win32
