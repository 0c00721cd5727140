// The shading in AVX2: 8-bit samples by their integer fits 32 per step, 16-bit samples by the
// limits 16 per step.
#include "pipeline/x86/avx2/loops_avx2.h"

#include <cstddef>

#include "pipeline/shading.h"
#include "pipeline/shading_internal.h"

#if defined(S120_HAVE_AVX2_PATH)

namespace s120::avx2 {

namespace {

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Load256(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Four levels (sample - dark) × gain + 512, truncated, from four samples as 2^52 + sample.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m128i LevelFourAvx2(__m256i shifted, const double* darks,
                                                          const double* gain) {
    const __m256d t = _mm256_sub_pd(_mm256_castsi256_pd(shifted), _mm256_loadu_pd(darks));
    // Off the black-floor branch the level exceeds -1: truncation gives at least 0.
    return _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_mul_pd(t, _mm256_loadu_pd(gain)), _mm256_set1_pd(kShadingBlackFloor)));
}

// Sixteen 16-bit samples per step: the black-floor branch and the top clamp from the limits,
// the level (sample - dark) × gain + 512 in double between them, the same IEEE operations as
// the plain loop. The samples become doubles without a conversion: a sample in the low half of
// a 64-bit lane whose high half holds the exponent of 2^52 is the double 2^52 + sample, and
// minus the entry's 2^52 + dark that gives sample - dark exactly. The dword permute beforehand
// puts the samples where the in-lane unpacking takes them in order: the four vectors of
// doubles hold samples 0-3, 4-7, 8-11 and 12-15.
S120_TARGET_AVX2 uint32_t Shade16Avx2(const uint8_t* src, uint8_t* dst, uint32_t count,
                                      const double* __restrict darks,
                                      const double* __restrict gains,
                                      const uint16_t* __restrict above,
                                      const uint16_t* __restrict top) {
    const __m256i floorLevel = _mm256_set1_epi16(static_cast<short>(kShadingBlackFloor));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i exponent = _mm256_set1_epi32(0x43300000);  // high half of 2^52
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    uint32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256i raw =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * size_t{k}));
        const __m256i formula = _mm256_cmpeq_epi16(_mm256_max_epu16(raw, Load256(above + k)), raw);
        // At or beyond the top the level is at least 65535, which the packing keeps.
        const __m256i v =
            _mm256_permutevar8x32_epi32(_mm256_min_epu16(raw, Load256(top + k)), order);
        const __m256i lo = _mm256_unpacklo_epi16(v, zero);
        const __m256i hi = _mm256_unpackhi_epi16(v, zero);
        const __m128i l0 = LevelFourAvx2(_mm256_unpacklo_epi32(lo, exponent), darks + k, gains + k);
        const __m128i l1 =
            LevelFourAvx2(_mm256_unpackhi_epi32(lo, exponent), darks + k + 4, gains + k + 4);
        const __m128i l2 =
            LevelFourAvx2(_mm256_unpacklo_epi32(hi, exponent), darks + k + 8, gains + k + 8);
        const __m128i l3 =
            LevelFourAvx2(_mm256_unpackhi_epi32(hi, exponent), darks + k + 12, gains + k + 12);
        const __m256i levels =
            _mm256_setr_m128i(_mm_packus_epi32(l0, l1), _mm_packus_epi32(l2, l3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * size_t{k}),
                            _mm256_blendv_epi8(floorLevel, levels, formula));
    }
    return k;
}

}  // namespace

// 8-bit samples by their integer fits, 32 per step: no exact path, no data-dependent branch.
// Returns the samples done (whole blocks of 32).
S120_TARGET_AVX2 uint32_t ShadeFitted8(const uint8_t* src, uint8_t* dst, uint32_t count,
                                       const uint32_t* __restrict fits) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i floorByte = _mm256_set1_epi8(2);
    uint32_t k = 0;
    for (; k + kFitBlock <= count; k += kFitBlock, fits += kFitWords) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
        const __m256i formula = _mm256_cmpeq_epi8(_mm256_subs_epu8(Load256(fits), raw), zero);
        const __m256i b = _mm256_min_epu8(raw, Load256(fits + 8));
        const __m256i lo = _mm256_unpacklo_epi8(b, zero);
        const __m256i hi = _mm256_unpackhi_epi8(b, zero);
        // Written out, not looped over an array: at -O2 GCC would keep the array in memory.
        auto fitted = [fits](__m256i v, int i) S120_TARGET_AVX2 {
            return _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(v, Load256(fits + 16 + 8 * i)),
                                 Load256(fits + 48 + 8 * i)),
                kFitShift);
        };
        const __m256i q0 = fitted(_mm256_unpacklo_epi16(lo, zero), 0);
        const __m256i q1 = fitted(_mm256_unpackhi_epi16(lo, zero), 1);
        const __m256i q2 = fitted(_mm256_unpacklo_epi16(hi, zero), 2);
        const __m256i q3 = fitted(_mm256_unpackhi_epi16(hi, zero), 3);
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(q0, q1), _mm256_packs_epi32(q2, q3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k),
                            _mm256_blendv_epi8(floorByte, bytes, formula));
    }
    return k;
}

S120_TARGET_AVX2 uint32_t Shade16Limited(const uint8_t* src, uint8_t* dst, uint32_t from,
                                         uint32_t count, const WideStripTables& t) {
    return from + Shade16Avx2(src + 2 * size_t{from}, dst + 2 * size_t{from}, count - from,
                              t.shiftedDarks + from, t.gains + from, t.above + from, t.top + from);
}

}  // namespace s120::avx2

#endif  // S120_HAVE_AVX2_PATH
