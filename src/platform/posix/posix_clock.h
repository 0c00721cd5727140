// The process clock: the monotonic clock in milliseconds, real sleeps and real spins.
#pragma once

#include "platform/clock.h"

namespace s120::posix {

class PosixClock final : public Clock {
  public:
    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override;
    void BusyWait(uint32_t ms) override;
};

}  // namespace s120::posix
