// Time as the driver sees it: a millisecond tick count, sleeps and busy-waits.
#pragma once

#include <cstdint>

namespace s120 {

class Clock {
  public:
    virtual ~Clock() = default;

    // Milliseconds since some start; wraps like a 32-bit tick counter.
    virtual uint32_t TickCount() = 0;
    // Gives up the processor for at least `ms` milliseconds.
    virtual void Sleep(uint32_t ms) = 0;
    // A fixed wait of the device's timing: `ms` milliseconds, measured on a precise clock and
    // ended promptly, where Sleep may overrun by a scheduler tick. The processor is given up
    // for all but at most the last moments of it.
    virtual void BusyWait(uint32_t ms) = 0;

    // The calling thread is about to block on something other than this clock (a lock, a
    // join, a condition). A virtual clock counts it as waiting, so time may advance.
    virtual void BeginBlocking() {}
    virtual void EndBlocking() {}
};

// Marks the calling thread as blocked for the life of the scope.
class BlockingScope {
  public:
    explicit BlockingScope(Clock& clock) : clock_(clock) { clock_.BeginBlocking(); }
    ~BlockingScope() { clock_.EndBlocking(); }
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

  private:
    Clock& clock_;
};

}  // namespace s120
