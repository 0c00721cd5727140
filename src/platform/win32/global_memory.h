// Zero-filled work buffers from the system's global memory.
#pragma once

#include "platform/work_buffer.h"

namespace s120::win32 {

class GlobalMemoryService final : public MemoryService {
  public:
    WorkBuffer Allocate(size_t bytes) override;
};

// Gives back a block that Allocate handed out; a null pointer is accepted.
void ReleaseGlobalBlock(void* data);

}  // namespace s120::win32
