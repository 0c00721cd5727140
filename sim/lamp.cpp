/*
 * Works out from the registers whether the lamp is lit and for how many clocks of the exposure
 * each colour shines.
 */
#include "sim/lamp.h"

#include <algorithm>

namespace s120::sim {

bool LampLit(const RegisterFile& registers, bool lampDead) {
    return !lampDead && registers.Get(0x90) != 0;
}

LampState DecodeLamp(const RegisterFile& registers, uint32_t exposure, bool lampDead) {
    LampState lamp;
    lamp.lit = LampLit(registers, lampDead);
    for (int c = 0; c < 3; ++c) {
        // Each colour takes four bytes, a 16-bit start and then a 16-bit end.
        const uint16_t reg = static_cast<uint16_t>(0xB8 + 4 * c);
        lamp.windowStart[c] = static_cast<uint16_t>(registers.GetLittleEndian(reg, 2));
        lamp.windowEnd[c] = static_cast<uint16_t>(registers.GetLittleEndian(reg + 2, 2));
        const uint32_t from = std::min<uint32_t>(lamp.windowStart[c], exposure);
        const uint32_t to = std::min<uint32_t>(lamp.windowEnd[c], exposure);
        // A window of 100 to 900 in an exposure of 600 gives 500 clocks. The comparison keeps a
        // reversed window at 0 instead of letting the unsigned difference wrap.
        lamp.onClocks[c] = lamp.lit && to > from ? to - from : 0;
    }
    return lamp;
}

}  // namespace s120::sim
