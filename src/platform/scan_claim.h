// The scan flag of SharedData and its owner, for backends that keep the flag in memory that
// every process maps.
//
// A process identity is a non-zero 64-bit value naming one run of one process (on Windows the
// process ID and the low half of its creation time), so that a process that is given a dead
// owner's ID does not inherit its flag. `isRunning(identity)` tells whether that run goes on.
//
// scanInProgress is the flag (non-zero: set); scanOwner names who set it. A claim sets the
// flag first and records its owner next; a flag without a recorded owner counts as held by a
// running process, so the moment between the two steps is never mistaken for a dead owner.
#pragma once

#include <cstdint>

#include "platform/shared_section.h"

namespace s120 {

// True while the flag is set by a running process (this one included). A flag whose owner has
// ended is cleared, by exactly one of the processes that find it so.
template <typename IsRunning>
bool ScanClaimHeld(SharedData& data, uint64_t self, IsRunning&& isRunning) {
    for (;;) {
        if (data.scanInProgress.load() == 0)
            return false;
        uint64_t owner = data.scanOwner.load();
        if (owner == 0 || owner == self || isRunning(owner))
            return true;
        if (data.scanOwner.compare_exchange_strong(owner, 0)) {
            data.scanInProgress.store(0);
            return false;
        }
    }
}

// Sets the flag for `self`; false when another running process holds it.
template <typename IsRunning>
bool ClaimScan(SharedData& data, uint64_t self, IsRunning&& isRunning) {
    for (;;) {
        int32_t clear = 0;
        if (data.scanInProgress.compare_exchange_strong(clear, 1)) {
            data.scanOwner.store(self);
            return true;
        }
        if (data.scanOwner.load() == self)
            return true;
        if (ScanClaimHeld(data, self, isRunning))
            return false;
        // The flag was clear again, or its dead owner's flag was just cleared: try once more.
    }
}

// Clears the flag when `self` set it, or when nobody is recorded as its owner.
inline void ReleaseScanClaim(SharedData& data, uint64_t self) {
    uint64_t owner = data.scanOwner.load();
    if (owner != 0 && (owner != self || !data.scanOwner.compare_exchange_strong(owner, 0)))
        return;
    data.scanInProgress.store(0);
}

}  // namespace s120
