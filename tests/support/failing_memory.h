// Zero-filled buffers from the heap, with allocations that can be made to fail.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/work_buffer.h"

namespace s120::test {

class FailingMemory : public MemoryService {
  public:
    // The n-th allocation from now (1 = the next one) fails; 0 switches failing off.
    void FailAllocation(uint32_t n) { failAt_ = n == 0 ? 0 : count_.load() + n; }
    // Every allocation fails while set.
    void FailAll(bool fail) { failAll_ = fail; }
    uint32_t allocations() const { return count_.load(); }
    // Buffers handed out and not yet released, and their bytes.
    int64_t liveBuffers() const { return liveBuffers_.load(); }
    int64_t liveBytes() const { return liveBytes_.load(); }

    WorkBuffer Allocate(size_t bytes) override;

  private:
    std::atomic<uint32_t> count_{0};
    std::atomic<uint32_t> failAt_{0};
    std::atomic<bool> failAll_{false};
    std::atomic<int64_t> liveBuffers_{0};
    std::atomic<int64_t> liveBytes_{0};
};

}  // namespace s120::test
