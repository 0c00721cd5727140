// The witness file of the crash harness, mapped by the harness and every application process.
#pragma once

#include <atomic>
#include <cstdint>

namespace s120::faults {

struct Witness {
    std::atomic<int32_t> holder;     // pid of the process holding the device lock, or 0
    std::atomic<int32_t> overlaps;   // grants that found another live holder
    std::atomic<int64_t> grants;     // grants to a free lock
    std::atomic<int64_t> takeovers;  // grants after a holder was killed holding it
    std::atomic<int64_t> calls;      // locking exports timed
    std::atomic<int64_t> refusals;   // exports refused with 162
    std::atomic<int64_t> longestLockedCallMs;
};
static_assert(std::atomic<int64_t>::is_always_lock_free);

}  // namespace s120::faults
