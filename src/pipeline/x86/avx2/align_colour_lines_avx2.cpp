// Colour line alignment in 32-byte steps (AVX2).
#include "pipeline/x86/avx2/loops_avx2.h"

#include "pipeline/align_colour_lines_internal.h"

#if defined(S120_HAVE_AVX2_PATH)

namespace s120::avx2 {

namespace {

// Unaligned, as the pattern is also read from offsets such as 2 or 4.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Each output byte comes from the same offset j of one channel's line. The blends test only the
// top bit of each mask byte: red stays where neither mask has it set, and blue wins over green
// where both do.
S120_TARGET_AVX2 S120_ALWAYS_INLINE void Combine32(uint8_t* out, const uint8_t* red,
                                                   const uint8_t* green, const uint8_t* blue,
                                                   uint32_t j, __m256i g, __m256i b) {
    __m256i v = Load32(red + j);
    v = _mm256_blendv_epi8(v, Load32(green + j), g);
    v = _mm256_blendv_epi8(v, Load32(blue + j), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), v);
}

}  // namespace

// Both periods divide 96 bytes: three registers per step, each with its own phase of the
// pattern, then single registers.
S120_TARGET_AVX2 uint32_t Combine(uint8_t* out, const uint8_t* red, const uint8_t* green,
                                  const uint8_t* blue, uint32_t bytes,
                                  const ChannelPattern& pattern) {
    __m256i g[3], b[3];
    for (uint32_t k = 0; k < 3; ++k) {
        // For a period of 6 the phases start at bytes 0, 2 and 4, so the pattern must be readable
        // for 32 bytes past its largest offset.
        g[k] = Load32(pattern.green + 32 * k % pattern.period);
        b[k] = Load32(pattern.blue + 32 * k % pattern.period);
    }
    uint32_t j = 0;
    for (; j + 96 <= bytes; j += 96) {
        Combine32(out, red, green, blue, j, g[0], b[0]);
        Combine32(out, red, green, blue, j + 32, g[1], b[1]);
        Combine32(out, red, green, blue, j + 64, g[2], b[2]);
    }
    // Fewer than 96 bytes remain, so k stays below 2; 170 bytes give one triple step, two single
    // ones and a return of 160.
    for (uint32_t k = 0; j + 32 <= bytes; j += 32, ++k)
        Combine32(out, red, green, blue, j, g[k], b[k]);
    return j;
}

}  // namespace s120::avx2

#endif  // S120_HAVE_AVX2_PATH
