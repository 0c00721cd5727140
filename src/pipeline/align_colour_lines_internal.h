// What colour line alignment's loops share at every level (align_colour_lines.cpp and the
// files of x86/): the channel pattern of the output bytes.
#pragma once

#include <cstdint>

namespace s120 {

// Output byte j takes channel (j / sampleBytes) mod 3 of its pixel: from the red, green or
// blue row. The vector loops pick whole registers of bytes by the channel pattern, which
// repeats every three samples.

// Per byte position modulo the pattern's period (3 × sampleBytes), and 64 bytes on, whether it
// belongs to the green or the blue channel.
struct ChannelPattern {
    uint32_t period;
    alignas(64) uint8_t green[6 + 64];
    alignas(64) uint8_t blue[6 + 64];

    constexpr explicit ChannelPattern(uint32_t sampleBytes)
        : period(3 * sampleBytes), green(), blue() {
        for (uint32_t k = 0; k < 6 + 64; ++k) {
            const uint32_t channel = k % period / sampleBytes;
            green[k] = channel == 1 ? 0xFF : 0;
            blue[k] = channel == 2 ? 0xFF : 0;
        }
    }
};

}  // namespace s120
