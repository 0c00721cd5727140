// Storage of a pipeline stage: a work buffer from the platform's allocator, viewed as an
// array of one element type. Empty when the allocation failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/work_buffer.h"

namespace s120 {

template <typename T>
class StageBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    StageBuffer() = default;

    // Replaces the storage by `count` zero elements; false (and empty) when it cannot be had.
    bool Allocate(MemoryService& memory, size_t count) {
        buffer_.reset();
        count_ = 0;
        if (count == 0)
            return false;
        buffer_ = memory.Allocate(count * sizeof(T));
        if (!buffer_ || buffer_.size() < count * sizeof(T)) {
            buffer_.reset();
            return false;
        }
        count_ = count;
        return true;
    }
    void Release() {
        buffer_.reset();
        count_ = 0;
    }

    T* data() const { return reinterpret_cast<T*>(buffer_.data()); }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    T& operator[](size_t i) const { return data()[i]; }

  private:
    WorkBuffer buffer_;
    size_t count_ = 0;
};

}  // namespace s120
