/*
 * Holds the slots' memory and their fill counts; the ring counts as complete only after its last
 * slot has been allocated.
 */
#include "session/scan_ring.h"

namespace s120 {

bool ScanRing::Allocate(MemoryService& memory, size_t slotBytes) {
    // Releasing first also sets complete_ back to false, so a failure below cannot leave the ring
    // marked complete.
    Release();
    slotBytes_ = slotBytes;
    for (WorkBuffer& slot : slots_) {
        slot = memory.Allocate(slotBytes);
        if (!slot)
            return false;
    }
    complete_ = true;
    return true;
}

void ScanRing::ResetCounts() {
    for (std::atomic<int32_t>& count : fill_)
        count.store(0);
    writeIndex = 0;
    readIndex = 0;
}

void ScanRing::Release() {
    for (WorkBuffer& slot : slots_)
        slot.reset();
    slotBytes_ = 0;
    complete_ = false;
}

size_t ScanRing::AllocatedBytes() const {
    size_t bytes = 0;
    for (const WorkBuffer& slot : slots_)
        bytes += slot.size();
    return bytes;
}

}  // namespace s120
