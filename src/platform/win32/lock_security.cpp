/*
 * Builds the access list for the device lock in stages: three SIDs, a list sized to hold them,
 * then a descriptor that refers to the list. A stage that fails ends the constructor early, with
 * the descriptor pointer still null. The attributes point into the LockSecurity object, so it must
 * outlive their use.
 */
#include "platform/win32/lock_security.h"

#include "platform/win32/lock_access.h"

namespace s120::win32 {

namespace {

PSID WellKnownSid(SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD first, DWORD second) {
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&authority, count, first, second, 0, 0, 0, 0, 0, 0, &sid)) {
        return nullptr;
    }
    return sid;
}

}  // namespace

LockSecurity::LockSecurity(uint32_t osMajorVersion) {
    attributes_.nLength = sizeof attributes_;
    attributes_.bInheritHandle = TRUE;
    attributes_.lpSecurityDescriptor = nullptr;

    everyone_ = WellKnownSid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0);
    system_ = WellKnownSid(SECURITY_NT_AUTHORITY, 1, SECURITY_LOCAL_SYSTEM_RID, 0);
    administrators_ = WellKnownSid(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                   DOMAIN_ALIAS_RID_ADMINS);
    if (!everyone_ || !system_ || !administrators_)
        return;

    // The entry structure ends in a DWORD that is already the start of the SID, hence the
    // subtraction: 12 - 4 = 8 bytes. With SIDs of 12, 12 and 16 bytes and an 8-byte ACL header,
    // the list takes 8 + 24 + 40 = 72 bytes.
    const DWORD aceHeader = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    const DWORD aclBytes = sizeof(ACL) + 3 * aceHeader + GetLengthSid(everyone_) +
                           GetLengthSid(system_) + GetLengthSid(administrators_);
    acl_.assign(aclBytes, 0);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, aclBytes, ACL_REVISION))
        return;
    if (!AddAccessAllowedAce(acl, ACL_REVISION, EveryoneLockAccess(osMajorVersion), everyone_) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kOwnerLockAccess, system_) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, kOwnerLockAccess, administrators_)) {
        return;
    }
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION))
        return;
    // The descriptor keeps the pointer, not a copy, so acl_ must not be resized after this.
    if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE))
        return;
    attributes_.lpSecurityDescriptor = &descriptor_;
    complete_ = true;
}

LockSecurity::~LockSecurity() {
    if (everyone_)
        FreeSid(everyone_);
    if (system_)
        FreeSid(system_);
    if (administrators_)
        FreeSid(administrators_);
}

uint32_t OsMajorVersion() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    // A result of 0 compares as earlier than version 5 in lock_access.h.
    if (!GetVersionExA(&info))
        return 0;
    return info.dwMajorVersion;
}

}  // namespace s120::win32
