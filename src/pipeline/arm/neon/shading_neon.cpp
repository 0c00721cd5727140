// The 8-bit shading by the integer fits in NEON, sixteen samples per step: the same integer
// operations as the SSE2 loop on the same fits (whose lane order is NEON's widening order too).
#include "pipeline/arm/neon/loops_neon.h"

#if defined(S120_HAVE_NEON_PATH)

#include <arm_neon.h>

#include "pipeline/shading_internal.h"

namespace s120::neon {

uint32_t ShadeFitted8(const uint8_t* src, uint8_t* dst, uint32_t count,
                      const uint32_t* __restrict fits) {
    const uint8x16_t floorByte = vdupq_n_u8(2);
    auto bytesAt = [](const uint32_t* p) { return vld1q_u8(reinterpret_cast<const uint8_t*>(p)); };
    uint32_t k = 0;
    for (; k + kFitBlock <= count; k += kFitBlock, fits += kFitWords) {
        for (uint32_t h = 0; h < 2; ++h) {
            const uint8x16_t raw = vld1q_u8(src + k + 16 * h);
            // From the first fitted sample on, the fit; below it, the black floor.
            const uint8x16_t formula = vcgeq_u8(raw, bytesAt(fits + 4 * h));
            const uint8x16_t b = vminq_u8(raw, bytesAt(fits + 8 + 4 * h));
            const uint16x8_t lo = vmovl_u8(vget_low_u8(b));
            const uint16x8_t hi = vmovl_high_u8(b);
            auto fitted = [&](uint16x4_t v, uint32_t i) {
                const uint32_t slot = 8 * i + 4 * h;
                // Modulo 2^32 like the x86 loops' low products; at most 2^9 - 1 after the shift.
                return vmovn_u32(vshrq_n_u32(vmlaq_u32(vld1q_u32(fits + 48 + slot), vmovl_u16(v),
                                                       vld1q_u32(fits + 16 + slot)),
                                             kFitShift));
            };
            const uint16x8_t q01 =
                vcombine_u16(fitted(vget_low_u16(lo), 0), fitted(vget_high_u16(lo), 1));
            const uint16x8_t q23 =
                vcombine_u16(fitted(vget_low_u16(hi), 2), fitted(vget_high_u16(hi), 3));
            const uint8x16_t bytes = vcombine_u8(vqmovn_u16(q01), vqmovn_u16(q23));
            vst1q_u8(dst + k + 16 * h, vbslq_u8(formula, bytes, floorByte));
        }
    }
    return k;
}

}  // namespace s120::neon

#endif  // S120_HAVE_NEON_PATH
