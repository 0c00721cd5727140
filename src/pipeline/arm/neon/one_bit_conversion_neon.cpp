// The one-bit packing by a threshold in NEON, four groups of eight samples per step: each dark
// sample's lane keeps its bit (the first sample of a group the highest), and pairwise additions
// sum every group's eight bits into its byte.
#include "pipeline/arm/neon/loops_neon.h"

#if defined(S120_HAVE_NEON_PATH)

#include <arm_neon.h>

#include <cstring>

#include "pipeline/one_bit_conversion_internal.h"

namespace s120::neon {

namespace {

// Samples below `below` are dark (all of them when below is 256). Each step reads its 32
// samples before it stores their four bytes, which lie at or before them: the packing runs in
// place.
void PackLineBelow(const uint8_t* src, uint8_t* dst, uint32_t groups, uint32_t below) {
    const uint8x16_t limit = vdupq_n_u8(static_cast<uint8_t>(below < 255 ? below : 255));
    const uint8x16_t allDark = vdupq_n_u8(below > 255 ? 0xFF : 0);
    static constexpr uint8_t kBits[16] = {128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1};
    const uint8x16_t bits = vld1q_u8(kBits);
    uint32_t q = 0;
    for (; q + 4 <= groups; q += 4) {
        const uint8x16_t x0 = vld1q_u8(src + 8 * size_t{q});
        const uint8x16_t x1 = vld1q_u8(src + 8 * size_t{q} + 16);
        const uint8x16_t d0 = vandq_u8(vorrq_u8(vcltq_u8(x0, limit), allDark), bits);
        const uint8x16_t d1 = vandq_u8(vorrq_u8(vcltq_u8(x1, limit), allDark), bits);
        const uint8x16_t p = vpaddq_u8(d0, d1);
        const uint8x16_t p2 = vpaddq_u8(p, p);
        const uint8x16_t p3 = vpaddq_u8(p2, p2);
        const uint32_t four = vgetq_lane_u32(vreinterpretq_u32_u8(p3), 0);
        std::memcpy(dst + q, &four, sizeof four);
    }
    PackGroupsBelow(src, dst, q, groups, below);
}

}  // namespace

// A line packs into packed <= lineBytes / 8 bytes: 8 × packed does not wrap.
void PackBelow(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t packed,
               uint32_t below) {
    S120_ASSUME(packed <= UINT32_MAX / 8);
    for (uint32_t i = 0; i < lineCount; ++i)
        PackLineBelow(lines + size_t{i} * lineBytes, lines + size_t{i} * packed, packed, below);
}

}  // namespace s120::neon

#endif  // S120_HAVE_NEON_PATH
