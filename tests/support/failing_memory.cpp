#include "support/failing_memory.h"

#include <cstdlib>

namespace s120::test {

WorkBuffer FailingMemory::Allocate(size_t bytes) {
    uint32_t n = ++count_;
    if (failAll_.load() || (failAt_.load() != 0 && n == failAt_.load()))
        return {};
    void* data = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (!data)
        return {};
    return WorkBuffer(data, bytes, [](void* p) { std::free(p); });
}

}  // namespace s120::test
