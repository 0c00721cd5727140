#include "image/shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/cpu_features.h"
namespace s120 {

uint32_t ShadedSamplesPerLine(uint32_t lineBytes, bool colour, uint32_t bytesPerSample) {
    const uint32_t kept = colour ? 48 : 16;
    const uint32_t units = colour ? lineBytes / 3 : lineBytes;
    if (units <= 16)
        return 0;
    const uint32_t shadedBytes = lineBytes - kept;
    return bytesPerSample == 2 ? shadedBytes / 2 : shadedBytes;
}

bool ShadingCorrection::Prepare(const ShadingTables& tables) {
    const size_t n = tables.entries;
    if (!gains_.empty() && key_.size() == 2 * n &&
        std::memcmp(key_.data(), tables.dark, n * sizeof(uint16_t)) == 0 &&
        std::memcmp(key_.data() + n, tables.white, n * sizeof(uint16_t)) == 0) {
        return true;
    }
    if (!gains_.Allocate(memory_, n) || !levels_.Allocate(memory_, 3 * n) ||
        !key_.Allocate(memory_, 2 * n)) {
        Reset();
        return false;
    }
    std::memcpy(key_.data(), tables.dark, n * sizeof(uint16_t));
    std::memcpy(key_.data() + n, tables.white, n * sizeof(uint16_t));
    for (size_t k = 0; k < n; ++k) {
        const double gain = ShadingGain(tables.dark[k], tables.white[k]);
        gains_[k] = gain;
        levels_[k] = static_cast<float>(tables.dark[k]);
        // The 8-bit estimate: q = byte × gain + c, scaled by 4096, plus 1 (see below). A gain
        // too steep for the estimate's error bound gets an integer q, so every sample of its
        // position takes the exact path.
        const double c = 2.0 - static_cast<double>(tables.dark[k]) * gain / 256.0;
        const bool estimable = 510.0 * gain + std::fabs(c) + 257.0 <= 2048.0;
        levels_[n + k] = estimable ? static_cast<float>(4096.0 * gain) : 0.0f;
        levels_[2 * n + k] = estimable ? static_cast<float>(4096.0 * c + 1.0) : 4096.0f;
    }
    return true;
}

void ShadingCorrection::Reset() {
    gains_.Release();
    levels_.Release();
    key_.Release();
}

namespace {

// The tables of a strip of samples: dark levels (exact in float), gains, and the scaled slope
// and offset of the quick 8-bit estimate.
struct StripTables {
    const float* darks;
    const double* gains;
    const float* slopes;
    const float* offsets;
};

// 8-bit samples: the output byte is floor(q) for q = byte × gain + 2 - dark × gain / 256 (2
// where q <= 0, 255 above), except where the double formula's rounding could decide
// otherwise: where q lies within 1/4096 of an integer. The vector loops first estimate
// s = 4096 q + 1 in float from the scaled slope and offset (each rounded once, then the product
// and the sum): for q from -1 to 257 that errs by at most 2^-24 (510 gain + |offset| + 257) in
// units of 1/4096, which the tables keep below 1/2. i = floor(s) then holds floor(q) in its
// upper bits unless its lower 12 bits are 0 or 1, where q may lie within 1/4096 of an integer;
// a step with such a lane is computed exactly in double instead. So every byte is the double
// formula's. Outside that range a doubtful lane only costs the exact path.
constexpr int32_t kEstimateShift = 12;
constexpr int32_t kDoubtfulBits = (1 << kEstimateShift) - 2;  // lower bits 0 or 1: doubtful

#if defined(S120_HAVE_AVX2_PATH)
// Four levels by the double formula: the same IEEE double operations as the plain loop (no
// fused multiply-add), four at a time.
S120_TARGET_AVX2 inline __m128i ShadeFourAvx2(__m128i samples, const float* darks,
                                              const double* gains) {
    const __m256d floor = _mm256_set1_pd(kShadingBlackFloor);
    const __m256d top = _mm256_set1_pd(65535.0);
    const __m256d v = _mm256_cvtepi32_pd(samples);
    const __m256d dark = _mm256_cvtps_pd(_mm_loadu_ps(darks));
    const __m256d gain = _mm256_loadu_pd(gains);
    const __m256d vg = _mm256_add_pd(_mm256_mul_pd(v, gain), floor);
    __m256d r = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(v, dark), gain), floor);
    const __m256d atFloor = _mm256_cmp_pd(_mm256_mul_pd(dark, gain), vg, _CMP_GE_OQ);
    r = _mm256_blendv_pd(r, floor, atFloor);
    // Outside the floor branch r exceeds -1 (the rounding errors are far below 1), so
    // truncation gives at least 0 without a lower clamp.
    return _mm256_cvttpd_epi32(_mm256_min_pd(r, top));
}

// 8-bit samples, eight per step. Returns the samples done.
S120_TARGET_AVX2 uint32_t Shade8Avx2(uint8_t* __restrict line, uint32_t count, StripTables t) {
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i doubtfulBits = _mm256_set1_epi32(kDoubtfulBits);
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i bytes =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + k)));
        const __m256 s =
            _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(bytes), _mm256_loadu_ps(t.slopes + k)),
                          _mm256_loadu_ps(t.offsets + k));
        const __m256i i = _mm256_cvttps_epi32(_mm256_floor_ps(s));
        __m256i levels;
        if (!_mm256_testz_si256(
                _mm256_cmpeq_epi32(_mm256_and_si256(i, doubtfulBits), _mm256_setzero_si256()),
                _mm256_set1_epi32(-1))) {
            const __m256i scaled = _mm256_slli_epi32(bytes, 8);
            const __m128i l0 =
                ShadeFourAvx2(_mm256_castsi256_si128(scaled), t.darks + k, t.gains + k);
            const __m128i l1 = ShadeFourAvx2(_mm256_extracti128_si256(scaled, 1), t.darks + k + 4,
                                             t.gains + k + 4);
            levels = _mm256_srli_epi32(_mm256_setr_m128i(l0, l1), 8);
        } else {
            // Below 0 the black floor; the packing saturates at 255.
            levels = _mm256_castps_si256(
                _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_srai_epi32(i, kEstimateShift)),
                                 _mm256_castsi256_ps(two), _mm256_castsi256_ps(i)));
        }
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + k), _mm_packus_epi16(words, words));
    }
    return k;
}

// Eight 16-bit samples per step; the levels stay 16-bit.
S120_TARGET_AVX2 uint32_t Shade16Avx2(uint8_t* __restrict line, uint32_t count,
                                      const float* __restrict darks,
                                      const double* __restrict gains) {
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 2 * k));
        const __m256i samples = _mm256_cvtepu16_epi32(raw);
        const __m128i l0 = ShadeFourAvx2(_mm256_castsi256_si128(samples), darks + k, gains + k);
        const __m128i l1 =
            ShadeFourAvx2(_mm256_extracti128_si256(samples, 1), darks + k + 4, gains + k + 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * k), _mm_packus_epi32(l0, l1));
    }
    return k;
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
// Eight levels by the double formula, as ShadeFourAvx2 does four.
S120_TARGET_AVX512 inline __m256i ShadeEight512(__m256i samples, const float* darks,
                                                const double* gains) {
    const __m512d floor = _mm512_set1_pd(kShadingBlackFloor);
    const __m512d top = _mm512_set1_pd(65535.0);
    const __m512d v = _mm512_cvtepi32_pd(samples);
    const __m512d dark = _mm512_cvtps_pd(_mm256_loadu_ps(darks));
    const __m512d gain = _mm512_loadu_pd(gains);
    const __m512d vg = _mm512_add_pd(_mm512_mul_pd(v, gain), floor);
    __m512d r = _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(v, dark), gain), floor);
    const __mmask8 atFloor = _mm512_cmp_pd_mask(_mm512_mul_pd(dark, gain), vg, _CMP_GE_OQ);
    r = _mm512_mask_blend_pd(atFloor, r, floor);
    return _mm512_cvttpd_epi32(_mm512_min_pd(r, top));
}

// 8-bit samples, sixteen per step, as Shade8Avx2.
// Sixteen levels (32-bit lanes) of 8-bit samples from the estimate, or from the double formula
// where it is doubtful.
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i ShadeSixteen512(const uint8_t* line, uint32_t k,
                                                              StripTables t) {
    const __m512i bytes =
        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k)));
    // Fused (one rounding instead of two): the estimate's bound only gets smaller.
    const __m512 s = _mm512_fmadd_ps(_mm512_cvtepi32_ps(bytes), _mm512_loadu_ps(t.slopes + k),
                                     _mm512_loadu_ps(t.offsets + k));
    const __m512i i = _mm512_cvt_roundps_epi32(s, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    if (_mm512_testn_epi32_mask(i, _mm512_set1_epi32(kDoubtfulBits)) != 0) {
        const __m512i scaled = _mm512_slli_epi32(bytes, 8);
        const __m256i l0 = ShadeEight512(_mm512_castsi512_si256(scaled), t.darks + k, t.gains + k);
        const __m256i l1 =
            ShadeEight512(_mm512_extracti64x4_epi64(scaled, 1), t.darks + k + 8, t.gains + k + 8);
        return _mm512_srli_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(l0), l1, 1), 8);
    }
    // Below 0 the black floor; the packing saturates at 255.
    return _mm512_mask_srai_epi32(_mm512_set1_epi32(2), ~_mm512_movepi32_mask(i), i,
                                  kEstimateShift);
}

// 8-bit samples, 64 per step (packed together), then sixteen per step, as Shade8Avx2.
S120_TARGET_AVX512 uint32_t Shade8Avx512(uint8_t* __restrict line, uint32_t count, StripTables t) {
    uint32_t k = 0;
    for (; k + 64 <= count; k += 64) {
        const __m512i l0 = ShadeSixteen512(line, k, t);
        const __m512i l1 = ShadeSixteen512(line, k + 16, t);
        const __m512i l2 = ShadeSixteen512(line, k + 32, t);
        const __m512i l3 = ShadeSixteen512(line, k + 48, t);
        // The packs work within 128-bit quarters: dword lane 4q + m of vector v ends up at byte
        // 16q + 4v + m; the permute of dwords puts the bytes back in order.
        const __m512i bytes =
            _mm512_packus_epi16(_mm512_packus_epi32(l0, l1), _mm512_packus_epi32(l2, l3));
        _mm512_storeu_si512(
            line + k,
            _mm512_permutexvar_epi32(
                _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), bytes));
    }
    for (; k + 16 <= count; k += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + k),
                         _mm512_cvtusepi32_epi8(ShadeSixteen512(line, k, t)));
    }
    return k;
}

// Sixteen 16-bit samples per step.
S120_TARGET_AVX512 uint32_t Shade16Avx512(uint8_t* __restrict line, uint32_t count,
                                          const float* __restrict darks,
                                          const double* __restrict gains) {
    uint32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m512i samples = _mm512_cvtepu16_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 2 * k)));
        const __m256i l0 = ShadeEight512(_mm512_castsi512_si256(samples), darks + k, gains + k);
        const __m256i l1 =
            ShadeEight512(_mm512_extracti64x4_epi64(samples, 1), darks + k + 8, gains + k + 8);
        const __m512i levels = _mm512_inserti64x4(_mm512_castsi256_si512(l0), l1, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + 2 * k),
                            _mm512_cvtepi32_epi16(levels));
    }
    return k;
}
#endif

#if defined(__SSE2__)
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
#endif

void Shade8(uint8_t* __restrict line, uint32_t count, StripTables t, VectorLevel level) {
    uint32_t k = 0;
#if defined(S120_HAVE_AVX512_PATH)
    if (level >= VectorLevel::kAvx512)
        k = Shade8Avx512(line, count, t);
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level == VectorLevel::kAvx2)
        k = Shade8Avx2(line, count, t);
#endif
    (void)level;
    const float* __restrict darks = t.darks;
    const double* __restrict gains = t.gains;
#if defined(__SSE2__)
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
#endif
    for (; k < count; ++k) {
        const double dark = darks[k];
        const double gain = gains[k];
        const double v = static_cast<double>(static_cast<int32_t>(line[k]) * 256);
        const double vg = v * gain + kShadingBlackFloor;
        double r = (v - dark) * gain + kShadingBlackFloor;
        r = dark * gain >= vg ? kShadingBlackFloor : r;
        r = r > 65535.0 ? 65535.0 : r;
        r = r < 0.0 ? 0.0 : r;
        line[k] = static_cast<uint8_t>(static_cast<int32_t>(r) >> 8);
    }
}

void Shade16(uint8_t* line, uint32_t count, const float* darks, const double* gains,
             VectorLevel level) {
    uint32_t k = 0;
#if defined(S120_HAVE_AVX512_PATH)
    if (level >= VectorLevel::kAvx512)
        k = Shade16Avx512(line, count, darks, gains);
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level == VectorLevel::kAvx2)
        k = Shade16Avx2(line, count, darks, gains);
#endif
    (void)level;
#if defined(__SSE2__)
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
#endif
    for (; k < count; ++k) {
        const uint32_t sample = line[2 * k] | (uint32_t{line[2 * k + 1]} << 8);
        const double dark = darks[k];
        const uint32_t r =
            ShadedLevel(static_cast<double>(sample), dark, gains[k], dark * gains[k]);
        line[2 * k] = static_cast<uint8_t>(r);
        line[2 * k + 1] = static_cast<uint8_t>(r >> 8);
    }
}

// Without the precomputed gains (their buffer could not be had): the same formula per sample.
void ShadeDirect(uint8_t* line, uint32_t count, uint32_t bytesPerSample,
                 const ShadingTables& tables) {
    for (uint32_t k = 0; k < count; ++k) {
        const double dark = tables.dark[k];
        const double gain = ShadingGain(tables.dark[k], tables.white[k]);
        if (bytesPerSample == 2) {
            const uint32_t sample = line[2 * k] | (uint32_t{line[2 * k + 1]} << 8);
            const uint32_t r = ShadedLevel(sample, dark, gain, dark * gain);
            line[2 * k] = static_cast<uint8_t>(r);
            line[2 * k + 1] = static_cast<uint8_t>(r >> 8);
        } else {
            line[k] =
                static_cast<uint8_t>(ShadedLevel(line[k] * 256.0, dark, gain, dark * gain) >> 8);
        }
    }
}

}  // namespace

void ShadingCorrection::Apply(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                              uint32_t bytesPerSample, const ShadingTables& tables) {
    if (!tables.dark || !tables.white || tables.entries == 0)
        return;
    const uint32_t count = static_cast<uint32_t>(
        std::min<size_t>(ShadedSamplesPerLine(lineBytes, colour, bytesPerSample), tables.entries));
    if (count == 0)
        return;
    if (!Prepare(tables)) {
        for (uint32_t i = 0; i < lineCount; ++i)
            ShadeDirect(lines + size_t{i} * lineBytes, count, bytesPerSample, tables);
        return;
    }
    const size_t n = tables.entries;
    // A strip of samples through all lines at a time, so that the strip's tables stay in the
    // first-level cache.
    constexpr uint32_t kStrip = 512;
    for (uint32_t first = 0; first < count; first += kStrip) {
        const uint32_t width = std::min(kStrip, count - first);
        const StripTables strip{levels_.data() + first, gains_.data() + first,
                                levels_.data() + n + first, levels_.data() + 2 * n + first};
        for (uint32_t i = 0; i < lineCount; ++i) {
            uint8_t* line = lines + size_t{i} * lineBytes;
            if (bytesPerSample == 1) {
                Shade8(line + first, width, strip, level_);
            } else {
                Shade16(line + 2 * size_t{first}, width, strip.darks, strip.gains, level_);
            }
        }
    }
}

}  // namespace s120
