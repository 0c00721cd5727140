// Colour line alignment in 16-byte steps (SSE2).
#include "pipeline/x86/sse2/loops_sse2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/align_colour_lines_internal.h"

#if defined(__SSE2__)

namespace s120::sse2 {

namespace {

inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 16 bytes at j, green and blue where their lanes say, red elsewhere.
inline void Combine16(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                      uint32_t j, __m128i g, __m128i b) {
    const __m128i r = _mm_andnot_si128(_mm_or_si128(g, b), Load16(red + j));
    const __m128i v = _mm_or_si128(
        r, _mm_or_si128(_mm_and_si128(g, Load16(green + j)), _mm_and_si128(b, Load16(blue + j))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
}

}  // namespace

// Both periods divide 48 bytes: three registers per step, each with its own phase of the
// pattern, then single registers.
uint32_t Combine(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                 uint32_t bytes, const ChannelPattern& pattern) {
    __m128i g[3], b[3];
    for (uint32_t k = 0; k < 3; ++k) {
        g[k] = Load16(pattern.green + 16 * k % pattern.period);
        b[k] = Load16(pattern.blue + 16 * k % pattern.period);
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

}  // namespace s120::sse2

#endif  // __SSE2__
