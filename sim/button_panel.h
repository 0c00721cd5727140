// The three push buttons. Register 0x02 bits 0-2 (buttons 1-3) read 0 while a button is down.
// A button is down while a test holds it or while one of its scheduled presses lasts.
//
// On these models the serial NVRAM's data-out line is sensed on bit 2 too, but no NVRAM chip
// answers there: the bit is button 3's and nothing else (1 while it is up).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device_model_options.h"

namespace s120::sim {

class ButtonPanel {
  public:
    // Bits 0-2: the buttons held down from now on (until the next call).
    void Hold(uint8_t mask) { held_ = mask & 0x07; }
    // Schedules a press (buttons outside 1-3 are ignored).
    void Press(const ButtonPress& press);
    // Bits 0-2: the buttons down at `nowMs`; forgets presses that are over.
    uint8_t DownAt(uint64_t nowMs);
    // The register 0x02 value at `nowMs`.
    uint8_t RegisterAt(uint64_t nowMs) { return static_cast<uint8_t>(~DownAt(nowMs) & 0x07); }

  private:
    uint8_t held_ = 0;
    std::vector<ButtonPress> presses_;
};

}  // namespace s120::sim
