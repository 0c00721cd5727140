// Threads whose whole life is known to a VirtualClock: each is a participant from before its
// body runs until the body returns, and joining one counts as blocking.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/threads.h"
#include "sim/virtual_clock.h"

namespace s120::sim {

class VirtualThreads : public s120::ThreadService {
  public:
    explicit VirtualThreads(VirtualClock& clock) : clock_(clock) {}

    // The priority is accepted and ignored: ordering comes from the virtual clock alone.
    std::unique_ptr<s120::Thread> Start(std::function<void()> body,
                                        s120::ThreadPriority priority) override;
    uint64_t CurrentThreadId() override;

    // Number of threads started so far (for tests that check a thread was or was not started).
    uint32_t StartedCount() const { return started_.load(); }

  private:
    VirtualClock& clock_;
    std::atomic<uint32_t> started_{0};
};

}  // namespace s120::sim
