// Grey bytes through a 256-entry table in NEON: the table in four quarters of 64 bytes, each
// looked up by a four-register TBL, which gives 0 for an index beyond its quarter, so the
// four lookups of the index less 0, 64, 128 and 192 OR together to the entry.
#include "pipeline/arm/neon/loops_neon.h"

#if defined(S120_HAVE_NEON_PATH)

#include <arm_neon.h>

namespace s120::neon {

void GammaGrey(uint8_t* bytes, size_t count, const uint8_t* table) {
    const uint8x16x4_t q0 = vld1q_u8_x4(table);
    const uint8x16x4_t q1 = vld1q_u8_x4(table + 64);
    const uint8x16x4_t q2 = vld1q_u8_x4(table + 128);
    const uint8x16x4_t q3 = vld1q_u8_x4(table + 192);
    const uint8x16_t quarter = vdupq_n_u8(64);
    size_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const uint8x16_t i0 = vld1q_u8(bytes + k);
        const uint8x16_t i1 = vsubq_u8(i0, quarter);
        const uint8x16_t i2 = vsubq_u8(i1, quarter);
        const uint8x16_t i3 = vsubq_u8(i2, quarter);
        const uint8x16_t v = vorrq_u8(vorrq_u8(vqtbl4q_u8(q0, i0), vqtbl4q_u8(q1, i1)),
                                      vorrq_u8(vqtbl4q_u8(q2, i2), vqtbl4q_u8(q3, i3)));
        vst1q_u8(bytes + k, v);
    }
    for (; k < count; ++k)
        bytes[k] = table[bytes[k]];
}

}  // namespace s120::neon

#endif  // S120_HAVE_NEON_PATH
