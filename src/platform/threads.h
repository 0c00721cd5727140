// Threads started by the driver: the scan reader (raised priority) and the button poller (idle).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace s120 {

enum class ThreadPriority { Normal, AboveNormal, Idle };

// A started thread; destroying it without Join() detaches nothing: the owner must join.
class Thread {
  public:
    virtual ~Thread() = default;
    virtual void Join() = 0;
};

class ThreadService {
  public:
    virtual ~ThreadService() = default;
    // Starts `body` on a new thread; null when the thread cannot be created.
    virtual std::unique_ptr<Thread> Start(std::function<void()> body, ThreadPriority priority) = 0;
    // Identity of the calling thread, unique among live threads of the process.
    virtual uint64_t CurrentThreadId() = 0;
};

}  // namespace s120
