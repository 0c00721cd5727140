// Threads on std::thread; the priority hint is applied where the system allows it.
#pragma once

#include "platform/threads.h"

namespace s120::posix {

class PosixThreadService final : public ThreadService {
  public:
    std::unique_ptr<Thread> Start(std::function<void()> body, ThreadPriority priority) override;
    uint64_t CurrentThreadId() override;
};

}  // namespace s120::posix
