// The one-bit packing two groups of eight samples at a time (SSE2).
#include "pipeline/x86/sse2/loops_sse2.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/one_bit_conversion_internal.h"

#if defined(__SSE2__)

namespace s120::sse2 {

namespace {

struct ReversedBits {
    uint8_t of[256];
    constexpr ReversedBits() : of() {
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t r = 0;
            for (uint32_t b = 0; b < 8; ++b)
                r |= ((v >> b) & 1u) << (7 - b);
            of[v] = static_cast<uint8_t>(r);
        }
    }
};
constexpr ReversedBits kReversed;

// Whole groups of eight samples, from group `first` on.
void PackLine(const uint8_t* src, uint8_t* dst, uint32_t first, uint32_t groups,
              const uint8_t* tone) {
    uint32_t q = first;
    for (; q + 2 <= groups; q += 2) {
        alignas(16) uint8_t samples[16];
        for (uint32_t k = 0; k < 16; ++k)
            samples[k] = tone ? tone[src[8 * q + k]] : src[8 * q + k];
        // Sign bit set for a light sample (128 or more); a dark one gives a 1 bit.
        const uint32_t light = static_cast<uint32_t>(_mm_movemask_epi8(
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(samples)))) ^
                               0xFFFFu;
        dst[q] = kReversed.of[light & 0xFF];
        dst[q + 1] = kReversed.of[light >> 8];
    }
    PackGroups(src, dst, q, groups, tone);
}

// Samples below `below` are dark; the comparison is x >= below for the light ones (none when
// below is 256).
void PackLineBelow(const uint8_t* src, uint8_t* dst, uint32_t first, uint32_t groups,
                   uint32_t below) {
    uint32_t q = first;
    const __m128i limit = _mm_set1_epi8(static_cast<char>(below < 255 ? below : 255));
    const uint32_t lightBits = below < 256 ? 0xFFFFu : 0u;
    for (; q + 2 <= groups; q += 2) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * q));
        const uint32_t light =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, limit), x))) &
            lightBits;
        const uint32_t dark = light ^ 0xFFFFu;
        dst[q] = kReversed.of[dark & 0xFF];
        dst[q + 1] = kReversed.of[dark >> 8];
    }
    PackGroupsBelow(src, dst, q, groups, below);
}

}  // namespace

// A line packs into packed <= lineBytes / 8 bytes: 8 × packed does not wrap.
void PackBelow(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t packed,
               uint32_t below) {
    S120_ASSUME(packed <= UINT32_MAX / 8);
    for (uint32_t i = 0; i < lineCount; ++i)
        PackLineBelow(lines + size_t{i} * lineBytes, lines + size_t{i} * packed, 0, packed, below);
}

void PackToned(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t packed,
               const uint8_t* tone) {
    S120_ASSUME(packed <= UINT32_MAX / 8);
    for (uint32_t i = 0; i < lineCount; ++i)
        PackLine(lines + size_t{i} * lineBytes, lines + size_t{i} * packed, 0, packed, tone);
}

}  // namespace s120::sse2

#endif  // __SSE2__
