#include "support/failing_memory.h"

#include <cstdlib>
#include <cstring>

namespace s120::test {

WorkBuffer FailingMemory::Allocate(size_t bytes) {
    uint32_t n = ++count_;
    if (failAll_.load() || (failAt_.load() != 0 && n == failAt_.load()))
        return {};
    // A header in front of the buffer remembers its owner and size, so the release (a plain
    // function) can count it back.
    struct Header {
        FailingMemory* owner;
        size_t bytes;
    };
    constexpr size_t kHeader = 32;  // keeps the buffer aligned as malloc's own blocks are
    static_assert(sizeof(Header) <= kHeader);
    auto* base = static_cast<uint8_t*>(std::calloc(kHeader + (bytes == 0 ? 1 : bytes), 1));
    if (!base)
        return {};
    const Header header{this, bytes};
    std::memcpy(base, &header, sizeof header);
    ++liveBuffers_;
    liveBytes_ += static_cast<int64_t>(bytes);
    return WorkBuffer(base + kHeader, bytes, [](void* p) {
        uint8_t* start = static_cast<uint8_t*>(p) - kHeader;
        Header h;
        std::memcpy(&h, start, sizeof h);
        --h.owner->liveBuffers_;
        h.owner->liveBytes_ -= static_cast<int64_t>(h.bytes);
        std::free(start);
    });
}

}  // namespace s120::test
