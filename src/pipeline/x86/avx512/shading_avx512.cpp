// The shading in AVX-512: 8-bit samples by their integer fits 64 per step, 16-bit samples by
// the limits 32 per step.
#include "pipeline/x86/avx512/loops_avx512.h"

#include <cstddef>

#include "pipeline/shading.h"
#include "pipeline/shading_internal.h"

#if defined(S120_HAVE_AVX512_PATH)

namespace s120::avx512 {

namespace {

S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i Load512(const void* p) {
    return _mm512_loadu_si512(p);
}

// F = multiplier × byte + offset of the bytes `v` (in dwords) of vector m of a pair of blocks,
// at most 2^31 - 1.
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i FittedLane512(__m512i v, const uint32_t* pair,
                                                            uint32_t m) {
    const __m512i f = _mm512_add_epi32(_mm512_mullo_epi32(v, Load512(pair + 32 + 16 * m)),
                                       Load512(pair + 96 + 16 * m));
    return _mm512_min_epu32(f, _mm512_set1_epi32(0x7FFFFFFF));
}

// The 64 bytes of a pair of blocks (StoreWideFit): byte m of each dword is widened by a shift
// and a mask, F = multiplier × byte + offset taken to at most 2^31 - 1 (whose bits 23 to 30 are
// then the byte, 255 where q exceeds 255), and those bits shifted back to byte m.
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i FittedPair512(__m512i raw, const uint32_t* pair) {
    const __m512i low = _mm512_set1_epi32(0xFF);
    constexpr int kOr = 0xF8;  // a | (b & c)
    const __mmask64 formula = _mm512_cmpge_epu8_mask(raw, Load512(pair));
    const __m512i b = _mm512_min_epu8(raw, Load512(pair + 16));
    __m512i bytes = _mm512_srli_epi32(FittedLane512(_mm512_and_si512(b, low), pair, 0), kFitShift);
    bytes = _mm512_ternarylogic_epi32(
        bytes,
        _mm512_srli_epi32(FittedLane512(_mm512_and_si512(_mm512_srli_epi32(b, 8), low), pair, 1),
                          15),
        _mm512_set1_epi32(0xFF00), kOr);
    bytes = _mm512_ternarylogic_epi32(
        bytes,
        _mm512_srli_epi32(FittedLane512(_mm512_and_si512(_mm512_srli_epi32(b, 16), low), pair, 2),
                          7),
        _mm512_set1_epi32(0xFF0000), kOr);
    bytes = _mm512_ternarylogic_epi32(
        bytes, _mm512_slli_epi32(FittedLane512(_mm512_srli_epi32(b, 24), pair, 3), 1),
        _mm512_set1_epi32(static_cast<int32_t>(0xFF000000)), kOr);
    return _mm512_mask_blend_epi8(formula, _mm512_set1_epi8(2), bytes);
}

// Eight levels (sample - dark) × gain + 512, truncated, from eight samples as 2^52 + sample.
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m256i LevelEight512(__m512i shifted, const double* darks,
                                                            const double* gain) {
    const __m512d t = _mm512_sub_pd(_mm512_castsi512_pd(shifted), _mm512_loadu_pd(darks));
    return _mm512_cvttpd_epi32(
        _mm512_add_pd(_mm512_mul_pd(t, _mm512_loadu_pd(gain)), _mm512_set1_pd(kShadingBlackFloor)));
}

// 16-bit samples by the limits, 32 per step, as the AVX2 loop does: a masked byte permute puts
// each sample under the exponent of 2^52, the packing (within quarters, then put in order by a
// qword permute) saturates at 65535. Returns the samples done.
S120_TARGET_AVX512 uint32_t Shade16Avx512(const uint8_t* src, uint8_t* dst, uint32_t count,
                                          const double* __restrict darks,
                                          const double* __restrict gains,
                                          const uint16_t* __restrict above,
                                          const uint16_t* __restrict top) {
    const __m512i floorLevel = _mm512_set1_epi16(static_cast<short>(kShadingBlackFloor));
    const __m512i exponent = _mm512_set1_epi64(0x4330000000000000);  // 2^52
    // Samples 8j to 8j + 7 into the low words of the qwords of vector j.
    __m512i spread[4];
    spread[0] = _mm512_set_epi64(0x0F0E, 0x0D0C, 0x0B0A, 0x0908, 0x0706, 0x0504, 0x0302, 0x0100);
    for (int j = 1; j < 4; ++j)
        spread[j] = _mm512_add_epi8(spread[j - 1], _mm512_set1_epi8(16));
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    constexpr __mmask64 kLowWords = 0x0303030303030303;
    uint32_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m512i raw = _mm512_loadu_si512(src + 2 * size_t{k});
        const __mmask32 formula = _mm512_cmpge_epu16_mask(raw, Load512(above + k));
        // At or beyond the top the level is at least 65535, which the packing keeps.
        const __m512i v = _mm512_min_epu16(raw, Load512(top + k));
        __m256i l[4];
        for (int j = 0; j < 4; ++j) {
            const __m512i shifted = _mm512_mask_permutexvar_epi8(exponent, kLowWords, spread[j], v);
            l[j] = LevelEight512(shifted, darks + k + 8 * j, gains + k + 8 * j);
        }
        const __m512i packed =
            _mm512_packus_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(l[0]), l[1], 1),
                                _mm512_inserti64x4(_mm512_castsi256_si512(l[2]), l[3], 1));
        _mm512_storeu_si512(
            dst + 2 * size_t{k},
            _mm512_mask_blend_epi16(formula, floorLevel, _mm512_permutexvar_epi64(order, packed)));
    }
    return k;
}

}  // namespace

// 8-bit samples by their integer fits in pairs of blocks: 64 per step, then a last block of 32
// by masks. Returns the samples done (whole blocks).
S120_TARGET_AVX512 uint32_t ShadeFitted8(const uint8_t* src, uint8_t* dst, uint32_t count,
                                         const uint32_t* __restrict fits) {
    uint32_t k = 0;
    for (; k + 2 * kFitBlock <= count; k += 2 * kFitBlock, fits += 2 * kFitWords)
        _mm512_storeu_si512(dst + k, FittedPair512(Load512(src + k), fits));
    if (k + kFitBlock <= count) {
        constexpr __mmask64 kBlock = 0xFFFFFFFF;
        _mm512_mask_storeu_epi8(dst + k, kBlock,
                                FittedPair512(_mm512_maskz_loadu_epi8(kBlock, src + k), fits));
        k += kFitBlock;
    }
    return k;
}

S120_TARGET_AVX512 uint32_t Shade16Limited(const uint8_t* src, uint8_t* dst, uint32_t from,
                                           uint32_t count, const WideStripTables& t) {
    return from + Shade16Avx512(src + 2 * size_t{from}, dst + 2 * size_t{from}, count - from,
                                t.shiftedDarks + from, t.gains + from, t.above + from,
                                t.top + from);
}

}  // namespace s120::avx512

#endif  // S120_HAVE_AVX512_PATH
