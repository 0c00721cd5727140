// The plain loops of the one-bit packing, which the SSE2 loops finish a line with
// (one_bit_conversion.cpp and x86/sse2/one_bit_conversion_sse2.cpp).
#pragma once

#include <cstdint>

#include "pipeline/one_bit_conversion.h"

namespace s120 {

// Internal to each file that includes them, as when the stage's loops were all in one file:
// the compiler inlines these or not as it did then, and knows which registers a call to one
// clobbers, so that a vector loop that calls one for a rare step keeps its constants in
// registers.
namespace {

// Output byte q of line i lands at or before the first sample it is made of, and is stored
// only after its eight samples are read, so the packing runs in place.

// Whole groups of eight samples [first, groups), each sample through `tone` if there is one.
inline void PackGroups(const uint8_t* src, uint8_t* dst, uint32_t first, uint32_t groups,
                       const uint8_t* tone) {
    for (uint32_t q = first; q < groups; ++q) {
        uint32_t bits = 0;
        for (uint32_t b = 0; b < 8; ++b) {
            const uint8_t v = tone ? tone[src[8 * q + b]] : src[8 * q + b];
            bits = (bits << 1) | (v < kOneBitThreshold ? 1u : 0u);
        }
        dst[q] = static_cast<uint8_t>(bits);
    }
}

// The same where the samples below `below` are dark.
inline void PackGroupsBelow(const uint8_t* src, uint8_t* dst, uint32_t first, uint32_t groups,
                            uint32_t below) {
    for (uint32_t q = first; q < groups; ++q) {
        uint32_t bits = 0;
        for (uint32_t b = 0; b < 8; ++b)
            bits = (bits << 1) | (src[8 * q + b] < below ? 1u : 0u);
        dst[q] = static_cast<uint8_t>(bits);
    }
}

}  // namespace

}  // namespace s120
