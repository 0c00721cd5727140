#include "platform/posix/posix_memory.h"

#include <cstdlib>

namespace s120::posix {

namespace {

void ReleaseBlock(void* block) {
    std::free(block);
}

}  // namespace

WorkBuffer PosixMemoryService::Allocate(size_t bytes) {
    // A request for nothing still yields a distinct block, as the system allocator does.
    void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (!block)
        return WorkBuffer();
    return WorkBuffer(block, bytes, &ReleaseBlock);
}

}  // namespace s120::posix
