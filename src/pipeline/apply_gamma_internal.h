// The plain loops of the gamma step, which the vector loops also take for lines too short for
// them (apply_gamma.cpp and the files of x86/).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/apply_gamma.h"

namespace s120 {

// Internal to each file that includes them, as when the stage's loops were all in one file:
// the compiler inlines these or not as it did then, and knows which registers a call to one
// clobbers, so that a vector loop that calls one for a rare step keeps its constants in
// registers.
namespace {

// Colour lines, byte b of every three-byte unit through channel b's table.
[[maybe_unused]] void ColourLinesBase(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                      const GammaBytes& bytes) {
    const uint8_t* red = bytes.table[0];
    const uint8_t* green = bytes.table[1];
    const uint8_t* blue = bytes.table[2];
    const size_t unitBytes = size_t{lineBytes} / 3 * 3;
    for (uint32_t i = 0; i < lineCount; ++i) {
        uint8_t* p = lines + size_t{i} * lineBytes;
        uint8_t* const end = p + unitBytes;
        for (; end - p >= 12; p += 12) {
            const uint8_t a0 = red[p[0]], a1 = green[p[1]], a2 = blue[p[2]];
            const uint8_t b0 = red[p[3]], b1 = green[p[4]], b2 = blue[p[5]];
            const uint8_t c0 = red[p[6]], c1 = green[p[7]], c2 = blue[p[8]];
            const uint8_t d0 = red[p[9]], d1 = green[p[10]], d2 = blue[p[11]];
            p[0] = a0, p[1] = a1, p[2] = a2, p[3] = b0, p[4] = b1, p[5] = b2;
            p[6] = c0, p[7] = c1, p[8] = c2, p[9] = d0, p[10] = d1, p[11] = d2;
        }
        for (; p < end; p += 3) {
            p[0] = red[p[0]];
            p[1] = green[p[1]];
            p[2] = blue[p[2]];
        }
    }
}

// Grey bytes through one table.
inline void GreyBytesBase(uint8_t* bytes, size_t count, const uint8_t* table) {
    for (size_t k = 0; k < count; ++k)
        bytes[k] = table[bytes[k]];
}

}  // namespace

}  // namespace s120
