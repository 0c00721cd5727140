// Time from the system's millisecond tick count.
#pragma once

#include "platform/clock.h"

namespace s120::win32 {

class Win32Clock final : public Clock {
  public:
    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override;
    void BusyWait(uint32_t ms) override;
};

}  // namespace s120::win32
