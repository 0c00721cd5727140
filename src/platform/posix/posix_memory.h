// Work buffers from the C allocator, zero-filled.
#pragma once

#include "platform/work_buffer.h"

namespace s120::posix {

class PosixMemoryService final : public MemoryService {
  public:
    WorkBuffer Allocate(size_t bytes) override;
};

}  // namespace s120::posix
