// Access rights around the device lock, by the operating system's major version.
#pragma once

#include <cstdint>

namespace s120::win32 {

inline constexpr uint32_t kSynchronizeAccess = 0x00100000;
inline constexpr uint32_t kMutexModifyState = 0x00000001;
inline constexpr uint32_t kMutexAllAccess = 0x001F0001;

// What a process that did not create the lock asks for when it opens it: from major version
// 5 on, synchronisation is enough; earlier systems are asked for every right of a mutex.
constexpr uint32_t LockOpenAccess(uint32_t osMajorVersion) {
    return osMajorVersion >= 5 ? kSynchronizeAccess : kMutexAllAccess;
}

// What every user of the machine is granted on the lock: wait and release, or on earlier
// systems every right, since their later processes ask for every right.
constexpr uint32_t EveryoneLockAccess(uint32_t osMajorVersion) {
    return osMajorVersion >= 5 ? (kSynchronizeAccess | kMutexModifyState) : kMutexAllAccess;
}

// The system account and the administrators keep full control.
inline constexpr uint32_t kOwnerLockAccess = kMutexAllAccess;

}  // namespace s120::win32
