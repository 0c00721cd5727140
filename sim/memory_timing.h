// The memory-timing register 0x79 and what a bad setting does to memory reads: outside the
// good window the memory returns damaged data, a bit flipped in every sixteenth byte. The
// damage depends only on the byte's address, so the same read is damaged the same way.
#pragma once

#include <cstdint>

namespace s120::sim {

struct TimingWindow {
    uint8_t low = 0x30;   // lowest good setting
    uint8_t high = 0x70;  // highest good setting
    bool Contains(uint8_t timing) const { return timing >= low && timing <= high; }
};

// Damages `count` bytes read from the memory starting at byte address `firstByte`.
void DamageRead(uint8_t* data, uint32_t count, uint32_t firstByte);

}  // namespace s120::sim
