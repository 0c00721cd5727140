// The shading in SSE2: 8-bit samples by their integer fits or by the quick estimate, 16-bit
// samples by the limits or by the double formula, two samples per double operation.
#include "pipeline/x86/sse2/loops_sse2.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/shading.h"
#include "pipeline/shading_internal.h"

#if defined(__SSE2__)

namespace s120::sse2 {

namespace {

// Two levels by the double formula (in the low half), from the two samples in the low half
// of `samples`: the same IEEE double operations as the plain loop.
inline __m128i ShadeTwoSse2(__m128i samples, const float* darks, const double* gains) {
    const __m128d floor = _mm_set1_pd(kShadingBlackFloor);
    const __m128d v = _mm_cvtepi32_pd(samples);
    const __m128d gain = _mm_loadu_pd(gains);
    const __m128d dark =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(darks))));
    const __m128d vg = _mm_add_pd(_mm_mul_pd(v, gain), floor);
    __m128d r = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(v, dark), gain), floor);
    const __m128d atFloor = _mm_cmpge_pd(_mm_mul_pd(dark, gain), vg);
    r = _mm_or_pd(_mm_and_pd(atFloor, floor), _mm_andnot_pd(atFloor, r));
    r = _mm_max_pd(_mm_min_pd(r, _mm_set1_pd(65535.0)), _mm_setzero_pd());
    return _mm_cvttpd_epi32(r);
}

// Eight levels from eight 32-bit samples in two registers.
inline void ShadeEightSse2(__m128i lo, __m128i hi, const float* darks, const double* gains,
                           __m128i& levels0123, __m128i& levels4567) {
    levels0123 = _mm_unpacklo_epi64(ShadeTwoSse2(lo, darks, gains),
                                    ShadeTwoSse2(_mm_srli_si128(lo, 8), darks + 2, gains + 2));
    levels4567 = _mm_unpacklo_epi64(ShadeTwoSse2(hi, darks + 4, gains + 4),
                                    ShadeTwoSse2(_mm_srli_si128(hi, 8), darks + 6, gains + 6));
}

// Eight exact output bytes (as 16-bit words) from the double formula.
inline __m128i ShadeEightExactSse2(__m128i raw, const float* darks, const double* gains) {
    const __m128i zeroi = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(raw, zeroi);
    __m128i l0, l1;
    ShadeEightSse2(_mm_slli_epi32(_mm_unpacklo_epi16(words, zeroi), 8),  // byte × 256
                   _mm_slli_epi32(_mm_unpackhi_epi16(words, zeroi), 8), darks, gains, l0, l1);
    // Levels are at most 65535: their high bytes fit a signed 16-bit pack.
    return _mm_packs_epi32(_mm_srli_epi32(l0, 8), _mm_srli_epi32(l1, 8));
}

// Four estimated lanes: floor(s) (the float-to-integer conversion truncates, so a lane that
// moved up is taken down by one), and whether the lane is doubtful.
inline __m128i EstimateFourSse2(__m128i bytes, const float* slopes, const float* offsets,
                                __m128i& doubtful) {
    const __m128 s =
        _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(bytes), _mm_loadu_ps(slopes)), _mm_loadu_ps(offsets));
    const __m128i truncated = _mm_cvttps_epi32(s);
    const __m128i i =
        _mm_add_epi32(truncated, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), s)));
    doubtful = _mm_or_si128(
        doubtful,
        _mm_cmpeq_epi32(_mm_and_si128(i, _mm_set1_epi32(kDoubtfulBits)), _mm_setzero_si128()));
    // The byte (saturated to 255 by the packing), or the black floor where q is below 0.
    const __m128i negative = _mm_srai_epi32(i, 31);
    return _mm_or_si128(_mm_and_si128(negative, _mm_set1_epi32(2)),
                        _mm_andnot_si128(negative, _mm_srai_epi32(i, kEstimateShift)));
}

// The low 32 bits of the products of four 32-bit lanes (SSE2 multiplies two at a time).
inline __m128i MultiplyLowSse2(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
}

// Two levels (sample - dark) × gain + 512, truncated, from two samples as 2^52 + sample (see
// the AVX2 loop).
inline __m128i LevelTwoSse2(__m128i shifted, const double* darks, const double* gain) {
    const __m128d t = _mm_sub_pd(_mm_castsi128_pd(shifted), _mm_loadu_pd(darks));
    return _mm_cvttpd_epi32(
        _mm_add_pd(_mm_mul_pd(t, _mm_loadu_pd(gain)), _mm_set1_pd(kShadingBlackFloor)));
}

// 16-bit samples from `k` on by the limits, eight per step, as the AVX2 loop does (the unsigned
// minimum, comparison and pack from saturating steps). Returns where it stopped.
uint32_t Shade16LimitedSse2(const uint8_t* src, uint8_t* dst, uint32_t k, uint32_t count,
                            const double* __restrict darks, const double* __restrict gains,
                            const uint16_t* __restrict above, const uint16_t* __restrict top) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i exponent = _mm_set1_epi32(0x43300000);  // high half of 2^52
    const __m128i floorLevel = _mm_set1_epi16(static_cast<short>(kShadingBlackFloor));
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    auto at = [](const uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    for (; k + 8 <= count; k += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * size_t{k}));
        const __m128i formula = _mm_cmpeq_epi16(_mm_subs_epu16(at(above + k), raw), zero);
        const __m128i v = _mm_sub_epi16(raw, _mm_subs_epu16(raw, at(top + k)));
        const __m128i lo = _mm_unpacklo_epi16(v, zero);
        const __m128i hi = _mm_unpackhi_epi16(v, zero);
        const __m128i l0 = _mm_unpacklo_epi64(
            LevelTwoSse2(_mm_unpacklo_epi32(lo, exponent), darks + k, gains + k),
            LevelTwoSse2(_mm_unpackhi_epi32(lo, exponent), darks + k + 2, gains + k + 2));
        const __m128i l1 = _mm_unpacklo_epi64(
            LevelTwoSse2(_mm_unpacklo_epi32(hi, exponent), darks + k + 4, gains + k + 4),
            LevelTwoSse2(_mm_unpackhi_epi32(hi, exponent), darks + k + 6, gains + k + 6));
        // At or beyond the top the level exceeds 65535: the biased signed pack saturates it.
        const __m128i levels =
            _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(l0, bias), _mm_sub_epi32(l1, bias)), flip);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(dst + 2 * size_t{k}),
            _mm_or_si128(_mm_and_si128(formula, levels), _mm_andnot_si128(formula, floorLevel)));
    }
    return k;
}

}  // namespace

// 8-bit samples by their integer fits, as the AVX2 loop does: a block of 32 per step, in halves.
uint32_t ShadeFitted8(const uint8_t* src, uint8_t* dst, uint32_t count,
                      const uint32_t* __restrict fits) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i floorByte = _mm_set1_epi8(2);
    auto at = [](const uint32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    uint32_t k = 0;
    for (; k + kFitBlock <= count; k += kFitBlock, fits += kFitWords) {
        for (uint32_t h = 0; h < 2; ++h) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 16 * h));
            const __m128i formula = _mm_cmpeq_epi8(_mm_subs_epu8(at(fits + 4 * h), raw), zero);
            const __m128i b = _mm_min_epu8(raw, at(fits + 8 + 4 * h));
            const __m128i lo = _mm_unpacklo_epi8(b, zero);
            const __m128i hi = _mm_unpackhi_epi8(b, zero);
            // Written out, not looped over an array: at -O2 GCC would keep the array in memory.
            auto fitted = [&](__m128i v, uint32_t i) {
                const uint32_t slot = 8 * i + 4 * h;
                return _mm_srli_epi32(
                    _mm_add_epi32(MultiplyLowSse2(v, at(fits + 16 + slot)), at(fits + 48 + slot)),
                    kFitShift);
            };
            const __m128i q0 = fitted(_mm_unpacklo_epi16(lo, zero), 0);
            const __m128i q1 = fitted(_mm_unpackhi_epi16(lo, zero), 1);
            const __m128i q2 = fitted(_mm_unpacklo_epi16(hi, zero), 2);
            const __m128i q3 = fitted(_mm_unpackhi_epi16(hi, zero), 3);
            const __m128i bytes =
                _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(dst + k + 16 * h),
                _mm_or_si128(_mm_and_si128(formula, bytes), _mm_andnot_si128(formula, floorByte)));
        }
    }
    return k;
}

// 8-bit samples in place from `from` on by the quick estimate, eight per step, a step with a
// doubtful lane by the double formula. Returns where it stopped.
uint32_t ShadeEstimated8(uint8_t* line, uint32_t from, uint32_t count, const StripTables& t) {
    const float* __restrict darks = t.darks;
    const double* __restrict gains = t.gains;
    uint32_t k = from;
    const __m128i zeroi = _mm_setzero_si128();
    for (; k + 8 <= count; k += 8) {
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + k));
        const __m128i words = _mm_unpacklo_epi8(raw, zeroi);
        __m128i doubtful = zeroi;
        const __m128i l0 = EstimateFourSse2(_mm_unpacklo_epi16(words, zeroi), t.slopes + k,
                                            t.offsets + k, doubtful);
        const __m128i l1 = EstimateFourSse2(_mm_unpackhi_epi16(words, zeroi), t.slopes + k + 4,
                                            t.offsets + k + 4, doubtful);
        const __m128i levels = _mm_movemask_epi8(doubtful) != 0
                                   ? ShadeEightExactSse2(raw, darks + k, gains + k)
                                   : _mm_packs_epi32(l0, l1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + k), _mm_packus_epi16(levels, zeroi));
    }
    return k;
}

uint32_t Shade16Limited(const uint8_t* src, uint8_t* dst, uint32_t from, uint32_t count,
                        const WideStripTables& t) {
    return Shade16LimitedSse2(src, dst, from, count, t.shiftedDarks, t.gains, t.above, t.top);
}

// 16-bit samples in place from `from` on by the double formula. Returns where it stopped.
uint32_t Shade16Exact(uint8_t* line, uint32_t from, uint32_t count, const WideStripTables& t) {
    const float* darks = t.darks;
    const double* gains = t.gains;
    uint32_t k = from;
    // Eight samples per step, two per double operation; the levels are packed to 16 bits
    // with a bias, as the unsigned pack needs a later instruction set.
    const __m128i zeroi = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(32768);
    for (; k + 8 <= count; k += 8) {
        __m128i* at = reinterpret_cast<__m128i*>(line + 2 * size_t{k});
        const __m128i raw = _mm_loadu_si128(at);
        __m128i l0, l1;
        ShadeEightSse2(_mm_unpacklo_epi16(raw, zeroi), _mm_unpackhi_epi16(raw, zeroi), darks + k,
                       gains + k, l0, l1);
        const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(l0, bias), _mm_sub_epi32(l1, bias));
        _mm_storeu_si128(at, _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000))));
    }
    return k;
}

}  // namespace s120::sse2

#endif  // __SSE2__
