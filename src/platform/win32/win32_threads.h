// Threads from CreateThread, with the priority set by SetThreadPriority.
#pragma once

#include "platform/threads.h"

namespace s120::win32 {

class Win32ThreadService final : public ThreadService {
  public:
    std::unique_ptr<Thread> Start(std::function<void()> body, ThreadPriority priority) override;
    uint64_t CurrentThreadId() override;
};

}  // namespace s120::win32
