// The lamp: lit while register 0x90 (the lamp level) is not 0, unless it is broken. Each
// colour's light is on during its window of 0xB8-0xC3 (red start 0xB8-0xB9, red end 0xBA-0xBB,
// green 0xBC-0xBF, blue 0xC0-0xC3, in clocks from the start of the colour's exposure); only
// the part of a window within the exposure (0 to 0xB0-0xB1) lights the sensor. It lights at
// once: there is no warm-up.
#pragma once

#include <array>
#include <cstdint>

#include "sim/register_file.h"

namespace s120::sim {

struct LampState {
    bool lit = false;
    std::array<uint16_t, 3> windowStart{};
    std::array<uint16_t, 3> windowEnd{};
    std::array<uint32_t, 3> onClocks{};  // the windows' parts within the exposure
};

bool LampLit(const RegisterFile& registers, bool lampDead);
LampState DecodeLamp(const RegisterFile& registers, uint32_t exposure, bool lampDead);

}  // namespace s120::sim
