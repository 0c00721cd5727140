// The ring of raw blocks between the reader thread and ReadScan: 32 slots of one block each,
// with a fill count per slot that both sides change only by atomic adds. A slot belongs to the
// reader while its count is 0 and to the ReadScan side while it is above 0, so the slot memory
// itself needs no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/work_buffer.h"

namespace s120 {

class ScanRing {
  public:
    static constexpr uint32_t kSlots = 32;

    // Allocates the slots in order, `slotBytes` each; false at the first slot that cannot be
    // had (the slots allocated before it stay until Release).
    bool Allocate(MemoryService& memory, size_t slotBytes);
    // Every fill count and both indices back to 0.
    void ResetCounts();
    void Release();

    bool complete() const { return complete_; }
    size_t slotBytes() const { return slotBytes_; }
    size_t AllocatedBytes() const;
    uint8_t* slot(uint32_t index) const { return slots_[index].data(); }
    std::atomic<int32_t>& fill(uint32_t index) { return fill_[index]; }

    static uint32_t Next(uint32_t index) { return index + 1 == kSlots ? 0 : index + 1; }

    uint32_t writeIndex = 0;  // the reader thread's only
    uint32_t readIndex = 0;   // the ReadScan side's only

  private:
    std::array<WorkBuffer, kSlots> slots_{};
    std::array<std::atomic<int32_t>, kSlots> fill_{};
    size_t slotBytes_ = 0;
    bool complete_ = false;
};

}  // namespace s120
