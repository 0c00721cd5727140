// The one-bit packing four groups of eight samples at a time (AVX2).
#include "pipeline/x86/avx2/loops_avx2.h"

#include <cstddef>
#include <cstring>

#include "pipeline/one_bit_conversion.h"

#if defined(S120_HAVE_AVX2_PATH)

namespace s120::avx2 {

namespace {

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

}  // namespace

S120_TARGET_AVX2 bool PackBelow(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                uint32_t packed, uint32_t below) {
    return PackLinesStepsAvx2(lines, lineCount, lineBytes, packed, LightFromAvx2(below));
}

S120_TARGET_AVX2 bool PackToned(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                uint32_t packed, const uint8_t* tone) {
    return PackLinesStepsAvx2(lines, lineCount, lineBytes, packed, LightBitsAvx2(tone));
}

}  // namespace s120::avx2

#endif  // S120_HAVE_AVX2_PATH
