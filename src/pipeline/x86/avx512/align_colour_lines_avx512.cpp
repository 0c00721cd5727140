// Colour line alignment in 64-byte steps (AVX-512).
#include "pipeline/x86/avx512/loops_avx512.h"

#include "pipeline/align_colour_lines_internal.h"
#include "pipeline/x86/avx512/byte_lookup_avx512.h"

#if defined(S120_HAVE_AVX512_PATH)

namespace s120::avx512 {

namespace {

// The 64 bytes from j (only `lanes` of them), green and blue where their masks say.
S120_TARGET_AVX512 S120_ALWAYS_INLINE void Combine64(uint8_t* out, const uint8_t* red,
                                                     const uint8_t* green, const uint8_t* blue,
                                                     uint32_t j, __mmask64 g, __mmask64 b,
                                                     __mmask64 lanes = ~__mmask64{0}) {
    __m512i v = _mm512_maskz_loadu_epi8(lanes, red + j);
    v = _mm512_mask_loadu_epi8(v, lanes & g, green + j);
    v = _mm512_mask_loadu_epi8(v, lanes & b, blue + j);
    _mm512_mask_storeu_epi8(out + j, lanes, v);
}

}  // namespace

// Both periods divide 192 bytes: three registers per step, each with its own phase of the
// pattern, then single registers and a masked last one.
S120_TARGET_AVX512 uint32_t Combine(uint8_t* out, const uint8_t* red, const uint8_t* green,
                                    const uint8_t* blue, uint32_t bytes,
                                    const ChannelPattern& pattern) {
    __mmask64 g[3], b[3];
    for (uint32_t k = 0; k < 3; ++k) {
        g[k] = _mm512_movepi8_mask(_mm512_loadu_si512(pattern.green + 64 * k % pattern.period));
        b[k] = _mm512_movepi8_mask(_mm512_loadu_si512(pattern.blue + 64 * k % pattern.period));
    }
    uint32_t j = 0;
    for (; j + 192 <= bytes; j += 192) {
        Combine64(out, red, green, blue, j, g[0], b[0]);
        Combine64(out, red, green, blue, j + 64, g[1], b[1]);
        Combine64(out, red, green, blue, j + 128, g[2], b[2]);
    }
    uint32_t k = 0;
    for (; j + 64 <= bytes; j += 64, ++k)
        Combine64(out, red, green, blue, j, g[k], b[k]);
    if (j < bytes)
        Combine64(out, red, green, blue, j, g[k], b[k], FirstLanes64(bytes - j));
    return bytes;
}

}  // namespace s120::avx512

#endif  // S120_HAVE_AVX512_PATH
