// Colour line alignment in NEON, 16 bytes per register: green and blue where the channel
// pattern's lanes say, red elsewhere, as the SSE2 loop picks them.
#include "pipeline/arm/neon/loops_neon.h"

#if defined(S120_HAVE_NEON_PATH)

#include <arm_neon.h>

#include "pipeline/align_colour_lines_internal.h"

namespace s120::neon {

namespace {

inline void Combine16(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                      uint32_t j, uint8x16_t g, uint8x16_t b) {
    const uint8x16_t v =
        vbslq_u8(g, vld1q_u8(green + j), vbslq_u8(b, vld1q_u8(blue + j), vld1q_u8(red + j)));
    vst1q_u8(out + j, v);
}

}  // namespace

// Both periods divide 48 bytes: three registers per step, each with its own phase of the
// pattern, then single registers.
uint32_t Combine(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                 uint32_t bytes, const ChannelPattern& pattern) {
    uint8x16_t g[3], b[3];
    for (uint32_t k = 0; k < 3; ++k) {
        g[k] = vld1q_u8(pattern.green + 16 * k % pattern.period);
        b[k] = vld1q_u8(pattern.blue + 16 * k % pattern.period);
    }
    uint32_t j = 0;
    for (; j + 48 <= bytes; j += 48) {
        Combine16(out, red, green, blue, j, g[0], b[0]);
        Combine16(out, red, green, blue, j + 16, g[1], b[1]);
        Combine16(out, red, green, blue, j + 32, g[2], b[2]);
    }
    for (uint32_t k = 0; j + 16 <= bytes; j += 16, ++k)
        Combine16(out, red, green, blue, j, g[k], b[k]);
    return j;
}

}  // namespace s120::neon

#endif  // S120_HAVE_NEON_PATH
