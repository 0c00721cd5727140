// Zero-filled work buffers from the platform's allocator; allocation may fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace s120 {

// Gives a work buffer back to the allocator it came from.
struct WorkBufferRelease {
    void (*release)(void*) = nullptr;
    void operator()(uint8_t* p) const {
        if (p && release)
            release(p);
    }
};

class WorkBuffer {
  public:
    using Release = void (*)(void*);

    WorkBuffer() = default;
    WorkBuffer(void* data, size_t size, Release release)
        : data_(static_cast<uint8_t*>(data), WorkBufferRelease{release}), size_(size) {}

    uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    void reset() {
        data_.reset();
        size_ = 0;
    }

  private:
    std::unique_ptr<uint8_t, WorkBufferRelease> data_;
    size_t size_ = 0;
};

class MemoryService {
  public:
    virtual ~MemoryService() = default;
    // `bytes` zero bytes; an empty buffer when the allocation fails.
    virtual WorkBuffer Allocate(size_t bytes) = 0;
};

}  // namespace s120
