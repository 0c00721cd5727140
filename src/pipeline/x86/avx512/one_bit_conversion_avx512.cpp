// The one-bit packing eight groups of eight samples at a time (AVX-512), in the way of the AVX2
// loops (x86/avx2/one_bit_conversion_avx2.cpp).
#include "pipeline/x86/avx512/loops_avx512.h"

#include <cstddef>
#include <cstring>

#include "pipeline/one_bit_conversion.h"
#include "pipeline/x86/avx512/byte_lookup_avx512.h"

#if defined(S120_HAVE_AVX512_PATH)

namespace s120::avx512 {

namespace {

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

}  // namespace

S120_TARGET_AVX512 void PackBelow(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                  uint32_t packed, uint32_t below) {
    PackLinesStepsAvx512(lines, lineCount, lineBytes, packed, LightFromAvx512(below));
}

S120_TARGET_AVX512 void PackToned(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                  uint32_t packed, const uint8_t* tone) {
    PackLinesStepsAvx512(lines, lineCount, lineBytes, packed, LightBitsAvx512(tone));
}

}  // namespace s120::avx512

#endif  // S120_HAVE_AVX512_PATH
