#include "image/shading.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/cpu_features.h"
#if defined(S120_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace s120 {

uint32_t ShadedSamplesPerLine(uint32_t lineBytes, bool colour, uint32_t bytesPerSample) {
    const uint32_t kept = colour ? 48 : 16;
    const uint32_t units = colour ? lineBytes / 3 : lineBytes;
    if (units <= 16)
        return 0;
    const uint32_t shadedBytes = lineBytes - kept;
    return bytesPerSample == 2 ? shadedBytes / 2 : shadedBytes;
}

bool ShadingCorrection::Prepare(const ShadingTables& tables, bool eightBit) {
    const size_t n = tables.entries;
    if (!gains_.empty() && key_.size() == 2 * n && (!eightBit || !estimates_.empty()) &&
        std::memcmp(key_.data(), tables.dark, n * sizeof(uint16_t)) == 0 &&
        std::memcmp(key_.data() + n, tables.white, n * sizeof(uint16_t)) == 0) {
        return true;
    }
    if (!gains_.Allocate(memory_, n * 3) || !key_.Allocate(memory_, 2 * n)) {
        Reset();
        return false;
    }
    std::memcpy(key_.data(), tables.dark, n * sizeof(uint16_t));
    std::memcpy(key_.data() + n, tables.white, n * sizeof(uint16_t));
    double* g = gains_.data();
    for (size_t k = 0; k < n; ++k) {
        const double dark = tables.dark[k];
        const double gain = ShadingGain(tables.dark[k], tables.white[k]);
        g[k] = dark;
        g[n + k] = gain;
        g[2 * n + k] = dark * gain;
    }
    // Without room for the estimates the exact loop does all the work.
    estimates_.Release();
    if (eightBit && estimates_.Allocate(memory_, 2 * n)) {
        for (size_t k = 0; k < n; ++k) {
            estimates_[k] = static_cast<float>(tables.dark[k]);
            estimates_[n + k] = static_cast<float>(g[n + k] / 256.0);
        }
    }
    return true;
}

void ShadingCorrection::Reset() {
    gains_.Release();
    estimates_.Release();
    key_.Release();
}

namespace {

// One line of 8-bit samples with precomputed gains: the level is kept in double all the way,
// exactly as the per-sample formula computes it.
#if defined(S120_HAVE_AVX2_PATH)
// Eight samples per step in 256-bit registers: the same IEEE double operations as the plain
// loop of Shade8 (no fused multiply-add), only four at a time. Returns the samples done.
S120_TARGET_AVX2 inline __m128i ShadeFourAvx2(__m128i bytes256, const double* darks,
                                              const double* gains, const double* dgs) {
    const __m256d floor = _mm256_set1_pd(kShadingBlackFloor);
    const __m256d top = _mm256_set1_pd(65535.0);
    const __m256d v = _mm256_cvtepi32_pd(bytes256);
    const __m256d gain = _mm256_loadu_pd(gains);
    const __m256d vg = _mm256_add_pd(_mm256_mul_pd(v, gain), floor);
    __m256d r = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(v, _mm256_loadu_pd(darks)), gain), floor);
    const __m256d atFloor = _mm256_cmp_pd(_mm256_loadu_pd(dgs), vg, _CMP_GE_OQ);
    r = _mm256_blendv_pd(r, floor, atFloor);
    // Outside the floor branch r exceeds -1 (the rounding errors are far below 1), so
    // truncation gives at least 0 without a lower clamp.
    return _mm256_cvttpd_epi32(_mm256_min_pd(r, top));
}

// Eight exact results from the double formula.
S120_TARGET_AVX2 inline __m128i ShadeEightExactAvx2(__m256i scaled, const double* darks,
                                                    const double* gains, const double* dgs) {
    const __m128i l0 = ShadeFourAvx2(_mm256_castsi256_si128(scaled), darks, gains, dgs);
    const __m128i l1 =
        ShadeFourAvx2(_mm256_extracti128_si256(scaled, 1), darks + 4, gains + 4, dgs + 4);
    const __m128i high = _mm_packs_epi32(_mm_srli_epi32(l0, 8), _mm_srli_epi32(l1, 8));
    return _mm_packus_epi16(high, high);
}

// 8-bit samples, eight per step. The output byte is floor(q) for
// q = (byte × 256 - dark) × gain / 256 + 2 (2 where q <= 0, 255 above), except where the
// double formula's rounding could decide otherwise: where q lies within 1/1024 of an integer
// from 0 to 255. q is first estimated in float, which errs by less than 1/10000 in that range;
// a step with a lane near such an integer is computed exactly in double instead. So every
// byte is the double formula's.
S120_TARGET_AVX2 uint32_t Shade8Avx2(uint8_t* __restrict line, uint32_t count,
                                     const double* __restrict darks, const double* __restrict gains,
                                     const double* __restrict dgs,
                                     const float* __restrict darkEstimates,
                                     const float* __restrict gainEstimates) {
    const __m256 margin = _mm256_set1_ps(1.0f / 1024);
    const __m256 lowest = _mm256_set1_ps(-1.0f / 1024);
    const __m256 highest = _mm256_set1_ps(255.0f + 1.0f / 1024);
    const __m256 oneLess = _mm256_set1_ps(1.0f - 1.0f / 1024);
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 top = _mm256_set1_ps(255.0f);
    const __m256 zero = _mm256_setzero_ps();
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + k));
        const __m256i scaled = _mm256_slli_epi32(_mm256_cvtepu8_epi32(raw), 8);
        __m128i bytes;
        if (darkEstimates == nullptr) {
            bytes = ShadeEightExactAvx2(scaled, darks + k, gains + k, dgs + k);
        } else {
            const __m256 t = _mm256_sub_ps(_mm256_cvtepi32_ps(scaled),
                                           _mm256_loadu_ps(darkEstimates + k));  // exact
            const __m256 q =
                _mm256_add_ps(_mm256_mul_ps(t, _mm256_loadu_ps(gainEstimates + k)), two);
            const __m256 whole = _mm256_floor_ps(q);
            const __m256 frac = _mm256_sub_ps(q, whole);
            const __m256 nearInteger = _mm256_or_ps(_mm256_cmp_ps(frac, margin, _CMP_LT_OQ),
                                                    _mm256_cmp_ps(frac, oneLess, _CMP_GT_OQ));
            const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(q, lowest, _CMP_GT_OQ),
                                                 _mm256_cmp_ps(q, highest, _CMP_LT_OQ));
            const __m256 doubtful = _mm256_and_ps(nearInteger, inRange);
            if (!_mm256_testz_ps(doubtful, doubtful)) {
                bytes = ShadeEightExactAvx2(scaled, darks + k, gains + k, dgs + k);
            } else {
                __m256 level = _mm256_min_ps(whole, top);
                level = _mm256_blendv_ps(level, two, _mm256_cmp_ps(q, zero, _CMP_LT_OQ));
                const __m256i levels = _mm256_cvttps_epi32(level);
                const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(levels),
                                                      _mm256_extracti128_si256(levels, 1));
                bytes = _mm_packus_epi16(words, words);
            }
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + k), bytes);
    }
    return k;
}

// Eight 16-bit samples per step; the levels stay 16-bit.
S120_TARGET_AVX2 uint32_t Shade16Avx2(uint8_t* __restrict line, uint32_t count,
                                      const double* __restrict darks,
                                      const double* __restrict gains,
                                      const double* __restrict dgs) {
    uint32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 2 * k));
        const __m256i samples = _mm256_cvtepu16_epi32(raw);
        const __m128i l0 =
            ShadeFourAvx2(_mm256_castsi256_si128(samples), darks + k, gains + k, dgs + k);
        const __m128i l1 = ShadeFourAvx2(_mm256_extracti128_si256(samples, 1), darks + k + 4,
                                         gains + k + 4, dgs + k + 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * k), _mm_packus_epi32(l0, l1));
    }
    return k;
}

#endif

void Shade8(uint8_t* __restrict line, uint32_t count, const double* __restrict darks,
            const double* __restrict gains, const double* __restrict dgs,
            const float* darkEstimates, const float* gainEstimates, bool wide) {
    uint32_t k = 0;
#if defined(S120_HAVE_AVX2_PATH)
    if (wide)
        k = Shade8Avx2(line, count, darks, gains, dgs, darkEstimates, gainEstimates);
#else
    (void)wide;
    (void)darkEstimates;
    (void)gainEstimates;
#endif
#if defined(__SSE2__)
    // Eight samples per step, each through the same double operations in the same order as
    // the plain loop below.
    const __m128d floor = _mm_set1_pd(kShadingBlackFloor);
    const __m128d top = _mm_set1_pd(65535.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128i zeroi = _mm_setzero_si128();
    auto two = [&](__m128i bytes256, uint32_t at) {
        const __m128d v = _mm_cvtepi32_pd(bytes256);
        const __m128d gain = _mm_loadu_pd(gains + at);
        const __m128d vg = _mm_add_pd(_mm_mul_pd(v, gain), floor);
        __m128d r = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(v, _mm_loadu_pd(darks + at)), gain), floor);
        const __m128d atFloor = _mm_cmpge_pd(_mm_loadu_pd(dgs + at), vg);
        r = _mm_or_pd(_mm_and_pd(atFloor, floor), _mm_andnot_pd(atFloor, r));
        r = _mm_max_pd(_mm_min_pd(r, top), zero);
        return _mm_cvttpd_epi32(r);  // two levels in the low half
    };
    for (; k + 8 <= count; k += 8) {
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + k));
        const __m128i words = _mm_unpacklo_epi8(raw, zeroi);
        const __m128i lo = _mm_slli_epi32(_mm_unpacklo_epi16(words, zeroi), 8);  // byte × 256
        const __m128i hi = _mm_slli_epi32(_mm_unpackhi_epi16(words, zeroi), 8);
        const __m128i l0 = two(lo, k);
        const __m128i l1 = two(_mm_srli_si128(lo, 8), k + 2);
        const __m128i l2 = two(hi, k + 4);
        const __m128i l3 = two(_mm_srli_si128(hi, 8), k + 6);
        const __m128i levels01 = _mm_unpacklo_epi64(l0, l1);
        const __m128i levels23 = _mm_unpacklo_epi64(l2, l3);
        // Levels are at most 65535: their high bytes fit a signed 16-bit pack.
        const __m128i high =
            _mm_packs_epi32(_mm_srli_epi32(levels01, 8), _mm_srli_epi32(levels23, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + k), _mm_packus_epi16(high, zeroi));
    }
#endif
    for (; k < count; ++k) {
        const double dark = darks[k];
        const double gain = gains[k];
        const double v = static_cast<double>(static_cast<int32_t>(line[k]) * 256);
        const double vg = v * gain + kShadingBlackFloor;
        double r = (v - dark) * gain + kShadingBlackFloor;
        r = dgs[k] >= vg ? kShadingBlackFloor : r;
        r = r > 65535.0 ? 65535.0 : r;
        r = r < 0.0 ? 0.0 : r;
        line[k] = static_cast<uint8_t>(static_cast<int32_t>(r) >> 8);
    }
}

void Shade16(uint8_t* line, uint32_t count, const double* darks, const double* gains,
             const double* dgs, bool wide) {
    uint32_t k = 0;
#if defined(S120_HAVE_AVX2_PATH)
    if (wide)
        k = Shade16Avx2(line, count, darks, gains, dgs);
#else
    (void)wide;
#endif
    for (; k < count; ++k) {
        const uint32_t sample = line[2 * k] | (uint32_t{line[2 * k + 1]} << 8);
        const uint32_t r = ShadedLevel(static_cast<double>(sample), darks[k], gains[k], dgs[k]);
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
    const bool prepared = Prepare(tables, bytesPerSample == 1);
    const double* darks = prepared ? gains_.data() : nullptr;
    const double* gains = prepared ? darks + tables.entries : nullptr;
    const double* dgs = prepared ? gains + tables.entries : nullptr;
    const float* estimates = prepared && !estimates_.empty() ? estimates_.data() : nullptr;
    if (prepared && bytesPerSample == 1) {
        // A strip of columns through all lines at a time, so that the strip's gains stay in
        // the first-level cache.
        constexpr uint32_t kStrip = 512;
        for (uint32_t first = 0; first < count; first += kStrip) {
            const uint32_t width = std::min(kStrip, count - first);
            for (uint32_t i = 0; i < lineCount; ++i) {
                Shade8(lines + size_t{i} * lineBytes + first, width, darks + first, gains + first,
                       dgs + first, estimates ? estimates + first : nullptr,
                       estimates ? estimates + tables.entries + first : nullptr, wide_);
            }
        }
        return;
    }
    for (uint32_t i = 0; i < lineCount; ++i) {
        uint8_t* line = lines + size_t{i} * lineBytes;
        if (!prepared) {
            ShadeDirect(line, count, bytesPerSample, tables);
        } else {
            Shade16(line, count, darks, gains, dgs, wide_);
        }
    }
}

}  // namespace s120
