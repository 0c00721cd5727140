// The in-place mirror of 8-bit grey lines in NEON: sixteen bytes from each end per step.
#include "pipeline/arm/neon/loops_neon.h"

#if defined(S120_HAVE_NEON_PATH)

#include <arm_neon.h>

namespace s120::neon {

namespace {

inline uint8x16_t Reversed16(uint8x16_t v) {
    const uint8x16_t halves = vrev64q_u8(v);
    return vextq_u8(halves, halves, 8);
}

}  // namespace

uint32_t MirrorGrey8(uint8_t* line, uint32_t inner) {
    uint32_t done = 0;
    for (; 2 * (done + 16) <= inner; done += 16) {
        uint8_t* front = line + done;
        uint8_t* back = line + inner - done - 16;
        const uint8x16_t f = vld1q_u8(front);
        const uint8x16_t b = vld1q_u8(back);
        vst1q_u8(front, Reversed16(b));
        vst1q_u8(back, Reversed16(f));
    }
    return done;
}

}  // namespace s120::neon

#endif  // S120_HAVE_NEON_PATH
