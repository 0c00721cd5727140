#include "pipeline/one_bit_conversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pipeline/x86/avx512/byte_lookup_avx512.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace s120 {

namespace {

// Output byte q of line i lands at or before the first sample it is made of, and is stored
// only after its eight samples are read, so the packing runs in place.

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
void PackLineBase(const uint8_t* src, uint8_t* dst, uint32_t first, uint32_t groups,
                  const uint8_t* tone) {
    uint32_t q = first;
#if defined(__SSE2__)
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
#endif
    for (; q < groups; ++q) {
        uint32_t bits = 0;
        for (uint32_t b = 0; b < 8; ++b) {
            const uint8_t v = tone ? tone[src[8 * q + b]] : src[8 * q + b];
            bits = (bits << 1) | (v < kOneBitThreshold ? 1u : 0u);
        }
        dst[q] = static_cast<uint8_t>(bits);
    }
}

#if defined(S120_HAVE_AVX2_PATH)
// Only whether a sample comes out dark matters, so the tone table shrinks to 256 bits: byte
// j holds the light bits of samples 8j to 8j + 7. A sample's byte comes from one of two
// sixteen-byte shuffles (its top bit picks which) and its bit from a third.
struct LightBitsAvx2 {
    __m256i lower, upper, bitOf;

    S120_TARGET_AVX2 explicit LightBitsAvx2(const uint8_t* tone) {
        alignas(16) uint8_t light[32] = {};
        for (uint32_t v = 0; v < 256; ++v) {
            const uint8_t level = tone ? tone[v] : static_cast<uint8_t>(v);
            if (level >= kOneBitThreshold)
                light[v / 8] = static_cast<uint8_t>(light[v / 8] | 1u << (v % 8));
        }
        lower = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<__m128i*>(light)));
        upper = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<__m128i*>(light + 16)));
        bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2,
                                 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    }

    // Bit i set for a light sample in lane i.
    S120_TARGET_AVX2 S120_ALWAYS_INLINE uint32_t operator()(__m256i x) const {
        const __m256i byteIndex = _mm256_and_si256(_mm256_srli_epi16(x, 3), _mm256_set1_epi8(15));
        const __m256i bits = _mm256_blendv_epi8(_mm256_shuffle_epi8(lower, byteIndex),
                                                _mm256_shuffle_epi8(upper, byteIndex), x);
        const __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(x, _mm256_set1_epi8(7)));
        return static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(bits, bit), bit)));
    }
};

// With a rising tone curve: light where the sample is `below` or more (none when below is
// 256).
struct LightFromAvx2 {
    __m256i limit;
    uint32_t lightBits;

    S120_TARGET_AVX2 explicit LightFromAvx2(uint32_t below)
        : limit(_mm256_set1_epi8(static_cast<char>(below < 255 ? below : 255))),
          lightBits(below < 256 ? ~0u : 0u) {}

    S120_TARGET_AVX2 S120_ALWAYS_INLINE uint32_t operator()(__m256i x) const {
        return static_cast<uint32_t>(
                   _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(x, limit), x))) &
               lightBits;
    }
};

// Dark bits of 32 samples: each group of eight reversed so that the mask comes out most
// significant pixel first.
template <class Light>
S120_TARGET_AVX2 S120_ALWAYS_INLINE uint32_t DarkBits32(const uint8_t* src, const Light& light) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    return ~light(
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), reverse));
}

// Lines of four groups or more in steps of four; the last step ends at the last group and may
// overlap the one before, so it is read before anything of the line is stored. False, with
// nothing done, for shorter lines.
template <class Light>
S120_TARGET_AVX2 bool PackLinesStepsAvx2(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                         uint32_t packed, const Light& lightIn) {
    if (packed < 4)
        return false;
    // A copy stays in registers; `lightIn` could be any of the bytes stored, so it would be
    // read again after every store.
    const Light light = lightIn;
    for (uint32_t i = 0; i < lineCount; ++i) {
        const uint8_t* src = lines + size_t{i} * lineBytes;
        uint8_t* dst = lines + size_t{i} * packed;
        const uint32_t lastStep = DarkBits32(src + 8 * (packed - 4), light);
        for (uint32_t q = 0; q + 4 < packed; q += 4) {
            const uint32_t dark = DarkBits32(src + 8 * q, light);
            std::memcpy(dst + q, &dark, 4);
        }
        std::memcpy(dst + packed - 4, &lastStep, 4);
    }
    return true;
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
// The 256 light bits of LightBitsAvx2 twice over in one register, so that the byte index needs
// only five bits of the sample shifted down by three (the permute ignores what the shift
// brings into bit 5); the bit within the byte by a second permute on the sample's low bits.
struct LightBitsAvx512 {
    __m512i bytes, bitOf;

    S120_TARGET_AVX512 explicit LightBitsAvx512(const uint8_t* tone) {
        alignas(64) uint8_t light[64] = {};
        alignas(64) uint8_t bit[64];
        for (uint32_t v = 0; v < 256; ++v) {
            const uint8_t level = tone ? tone[v] : static_cast<uint8_t>(v);
            if (level >= kOneBitThreshold) {
                light[v / 8] = static_cast<uint8_t>(light[v / 8] | 1u << (v % 8));
                light[32 + v / 8] = light[v / 8];
            }
        }
        for (uint32_t i = 0; i < 64; ++i)
            bit[i] = static_cast<uint8_t>(1u << (i % 8));
        bytes = _mm512_load_si512(light);
        bitOf = _mm512_load_si512(bit);
    }

    // Bit i set for a light sample in lane i.
    S120_TARGET_AVX512 S120_ALWAYS_INLINE uint64_t operator()(__m512i x) const {
        const __m512i bits = PermuteBytes(_mm512_srli_epi16(x, 3), bytes);
        return _mm512_test_epi8_mask(bits, PermuteBytes(x, bitOf));
    }
};

// With a rising tone curve: light where the sample is `below` or more (none when below is
// 256).
struct LightFromAvx512 {
    __m512i limit;
    uint64_t lightBits;

    S120_TARGET_AVX512 explicit LightFromAvx512(uint32_t below)
        : limit(_mm512_set1_epi8(static_cast<char>(below < 255 ? below : 255))),
          lightBits(below < 256 ? ~uint64_t{0} : 0) {}

    S120_TARGET_AVX512 S120_ALWAYS_INLINE uint64_t operator()(__m512i x) const {
        return _mm512_cmpge_epu8_mask(x, limit) & lightBits;
    }
};

// Dark bits of 64 samples (lanes outside `lanes` read as 0), each group of eight reversed
// within its 16-byte lane so that the mask comes out most significant pixel first.
template <class Light>
S120_TARGET_AVX512 S120_ALWAYS_INLINE uint64_t DarkBits64(const uint8_t* src, const Light& light,
                                                          __mmask64 lanes = ~__mmask64{0}) {
    const __m512i reverse =
        _mm512_broadcast_i32x4(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
    return ~light(_mm512_shuffle_epi8(_mm512_maskz_loadu_epi8(lanes, src), reverse));
}

// Lines in steps of eight groups as PackLinesStepsAvx2 does, the last step overlapping the one
// before; lines of fewer than eight groups in one masked step.
template <class Light>
S120_TARGET_AVX512 void PackLinesStepsAvx512(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                             uint32_t packed, const Light& lightIn) {
    const Light light = lightIn;  // in registers, as in PackLinesStepsAvx2
    for (uint32_t i = 0; i < lineCount; ++i) {
        const uint8_t* src = lines + size_t{i} * lineBytes;
        uint8_t* dst = lines + size_t{i} * packed;
        if (packed < 8) {
            const uint64_t dark = DarkBits64(src, light, FirstLanes64(8 * packed));
            std::memcpy(dst, &dark, packed);
            continue;
        }
        const uint64_t lastStep = DarkBits64(src + 8 * (packed - 8), light);
        for (uint32_t q = 0; q + 8 < packed; q += 8) {
            const uint64_t dark = DarkBits64(src + 8 * q, light);
            std::memcpy(dst + q, &dark, 8);
        }
        std::memcpy(dst + packed - 8, &lastStep, 8);
    }
}
#endif

// With a rising tone curve (or none) the dark samples are those below some value; then the
// packing needs no table, only a comparison. Returns that value (0 to 256), or -1 when the dark
// samples are not all below the light ones.
int DarkBelow(const uint8_t* tone) {
    auto dark = [&](uint32_t v) { return (tone ? tone[v] : v) < kOneBitThreshold; };
    uint32_t below = 0;
    while (below < 256 && dark(below))
        ++below;
    for (uint32_t v = below; v < 256; ++v) {
        if (dark(v))
            return -1;
    }
    return static_cast<int>(below);
}

// Samples below `below` are dark; the comparison is x >= below for the light ones (none when
// below is 256).
void PackLineBelowBase(const uint8_t* src, uint8_t* dst, uint32_t first, uint32_t groups,
                       uint32_t below) {
    uint32_t q = first;
#if defined(__SSE2__)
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
#endif
    for (; q < groups; ++q) {
        uint32_t bits = 0;
        for (uint32_t b = 0; b < 8; ++b)
            bits = (bits << 1) | (src[8 * q + b] < below ? 1u : 0u);
        dst[q] = static_cast<uint8_t>(bits);
    }
}

}  // namespace

uint32_t ConvertToOneBit(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t outPixels,
                         const uint8_t* tone, VectorLevel level) {
    const uint32_t packed = std::min(outPixels, lineBytes) / 8;
    level = UsableVectorLevel(level);
    const int below = DarkBelow(tone);
    if (below >= 0) {
        const uint32_t limit = static_cast<uint32_t>(below);
#if defined(S120_HAVE_AVX512_PATH)
        if (level >= VectorLevel::kAvx512) {
            PackLinesStepsAvx512(lines, lineCount, lineBytes, packed, LightFromAvx512(limit));
            return lineCount * packed;
        }
#endif
#if defined(S120_HAVE_AVX2_PATH)
        if (level == VectorLevel::kAvx2 &&
            PackLinesStepsAvx2(lines, lineCount, lineBytes, packed, LightFromAvx2(limit))) {
            return lineCount * packed;
        }
#endif
        for (uint32_t i = 0; i < lineCount; ++i) {
            PackLineBelowBase(lines + size_t{i} * lineBytes, lines + size_t{i} * packed, 0, packed,
                              limit);
        }
        return lineCount * packed;
    }
#if defined(S120_HAVE_AVX512_PATH)
    if (level >= VectorLevel::kAvx512) {
        PackLinesStepsAvx512(lines, lineCount, lineBytes, packed, LightBitsAvx512(tone));
        return lineCount * packed;
    }
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level == VectorLevel::kAvx2 &&
        PackLinesStepsAvx2(lines, lineCount, lineBytes, packed, LightBitsAvx2(tone))) {
        return lineCount * packed;
    }
#endif
    for (uint32_t i = 0; i < lineCount; ++i)
        PackLineBase(lines + size_t{i} * lineBytes, lines + size_t{i} * packed, 0, packed, tone);
    return lineCount * packed;
}

}  // namespace s120
