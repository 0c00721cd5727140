/*
 * Flips one bit in each byte whose address is 7 modulo 16; address 0x27 loses bit 2.
 */
#include "sim/memory_timing.h"

namespace s120::sim {

void DamageRead(uint8_t* data, uint32_t count, uint32_t firstByte) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t address = firstByte + i;
        if (address % 16 == 7) {
            data[i] ^= static_cast<uint8_t>(1u << ((address / 16) % 8));
        }
    }
}

}  // namespace s120::sim
