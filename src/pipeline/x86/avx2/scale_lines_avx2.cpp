// The scaling in AVX2: by the double formula eight output bytes per step, their sources
// gathered or shuffled out of each group's window; in integers 32 output bytes per step.
#include "pipeline/x86/avx2/loops_avx2.h"

#include "pipeline/scale_lines_internal.h"

#if defined(S120_HAVE_AVX2_PATH)

namespace s120::avx2 {

namespace {

// Four output bytes: the same double operations in the same order as ScaleLine.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m128i ScaleFourAvx2(__m128i p00, __m128i p01, __m128i p10,
                                                          __m128i p11, const double* wl,
                                                          const double* wr, __m256d fyUp,
                                                          __m256d fy, bool twoRows) {
    const __m256d weightLeft = _mm256_loadu_pd(wl);
    const __m256d weightRight = _mm256_loadu_pd(wr);
    __m256d v =
        _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(weightLeft, fyUp), _mm256_cvtepi32_pd(p00)),
                      _mm256_mul_pd(_mm256_mul_pd(weightRight, fyUp), _mm256_cvtepi32_pd(p01)));
    if (twoRows) {
        v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_mul_pd(weightLeft, fy), _mm256_cvtepi32_pd(p10)));
        v = _mm256_add_pd(v,
                          _mm256_mul_pd(_mm256_mul_pd(weightRight, fy), _mm256_cvtepi32_pd(p11)));
    }
    return _mm256_cvttpd_epi32(v);
}

// Eight output bytes (from j) as 16-bit levels, from the sources of each in a 32-bit lane.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m128i ScaleEightAvx2(__m256i p00, __m256i p01, __m256i p10,
                                                           __m256i p11, const ByteColumns& c,
                                                           uint32_t j, __m256d fyUp, __m256d fy,
                                                           bool twoRows) {
    const __m128i lo = ScaleFourAvx2(_mm256_castsi256_si128(p00), _mm256_castsi256_si128(p01),
                                     _mm256_castsi256_si128(p10), _mm256_castsi256_si128(p11),
                                     c.weightLeft + j, c.weightRight + j, fyUp, fy, twoRows);
    const __m128i hi =
        ScaleFourAvx2(_mm256_extracti128_si256(p00, 1), _mm256_extracti128_si256(p01, 1),
                      _mm256_extracti128_si256(p10, 1), _mm256_extracti128_si256(p11, 1),
                      c.weightLeft + j + 4, c.weightRight + j + 4, fyUp, fy, twoRows);
    return _mm_packs_epi32(lo, hi);
}

// Eight output bytes per step, their sources gathered as 32-bit words.
S120_TARGET_AVX2 void ScaleBytesAvx2(const uint8_t* r0, const uint8_t* r1, double fyValue,
                                     const ByteColumns& c, uint32_t outBytes, uint8_t* out) {
    const __m256d fyUp = _mm256_set1_pd(1.0 - fyValue);
    const __m256d fy = _mm256_set1_pd(fyValue);
    const bool twoRows = fyValue != 0.0;
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const int* row0 = reinterpret_cast<const int*>(r0);
    const int* row1 = reinterpret_cast<const int*>(r1);
    uint32_t j = 0;
    for (; j + 8 <= c.gatherBytes; j += 8) {
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.left + j));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.right + j));
        const __m256i p00 = _mm256_and_si256(_mm256_i32gather_epi32(row0, left, 1), byteMask);
        const __m256i p01 = _mm256_and_si256(_mm256_i32gather_epi32(row0, right, 1), byteMask);
        __m256i p10 = p00, p11 = p01;
        if (twoRows) {
            p10 = _mm256_and_si256(_mm256_i32gather_epi32(row1, left, 1), byteMask);
            p11 = _mm256_and_si256(_mm256_i32gather_epi32(row1, right, 1), byteMask);
        }
        const __m128i words = ScaleEightAvx2(p00, p01, p10, p11, c, j, fyUp, fy, twoRows);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(words, words));
    }
    ScaleBytesPlain(r0, r1, fyValue, c, j, outBytes, out);
}

// Sixteen h values (two groups of eight) of one row: each group's window, in its own lane, is
// shuffled into left and right source pairs and each pair weighted. A wide window is two
// 16-byte halves, bit 4 of the shuffle choosing the half.
template <bool Wide>
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i RowSourcesAvx2(const uint8_t* row, uint32_t start0,
                                                           uint32_t start1, __m256i mask) {
    const __m256i low = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start1)), 1);
    __m256i pairs = _mm256_shuffle_epi8(low, mask);
    if constexpr (Wide) {
        const __m256i high = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start0 + 16))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start1 + 16)), 1);
        pairs =
            _mm256_blendv_epi8(pairs, _mm256_shuffle_epi8(high, mask), _mm256_slli_epi16(mask, 3));
    }
    return pairs;
}

template <bool Wide>
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i RowPairsAvx2(const uint8_t* row, uint32_t start0,
                                                         uint32_t start1, __m256i mask,
                                                         __m256i weights) {
    // At most 255 · 2^6 per pair: no saturation.
    return _mm256_maddubs_epi16(RowSourcesAvx2<Wide>(row, start0, start1, mask), weights);
}

// The finished 16-bit values of two groups; at most 255 · 2^8 before the shift.
template <bool Wide>
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i GroupsAvx2(const uint8_t* r0, const uint8_t* r1,
                                                       const PairColumns& c, uint32_t g, __m256i up,
                                                       __m256i down, __m128i shift, bool twoRows) {
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.masks + 16 * g));
    const __m256i weights =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.weights + 16 * g));
    const uint32_t s0 = c.starts[g], s1 = c.starts[g + 1];
    const __m256i h0 = RowPairsAvx2<Wide>(r0, s0, s1, mask, weights);
    if (!twoRows)
        return _mm256_srl_epi16(h0, shift);
    const __m256i h1 = RowPairsAvx2<Wide>(r1, s0, s1, mask, weights);
    return _mm256_srl_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(h0, up), _mm256_mullo_epi16(h1, down)), shift);
}

// Thirty-two output bytes per step in integers (the second row only where fy is not 0).
template <bool Wide, bool TwoRows>
S120_TARGET_AVX2 void ScalePairsAvx2(const uint8_t* r0, const uint8_t* r1, const WholeLine& w,
                                     const PairColumns& c, uint32_t outBytes, uint8_t* out) {
    const __m256i up = _mm256_set1_epi16(static_cast<int16_t>(w.up));
    const __m256i down = _mm256_set1_epi16(static_cast<int16_t>(w.down));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(w.shift));
    constexpr bool twoRows = TwoRows;
    uint32_t j = 0;
    for (; j + 32 <= outBytes; j += 32) {
        const uint32_t g = j / 8;
        if (c.starts[g] == kNoWindow || c.starts[g + 1] == kNoWindow ||
            c.starts[g + 2] == kNoWindow || c.starts[g + 3] == kNoWindow) {
            ScaleBytesWhole(r0, r1, w, c, j, j + 32, out);
            continue;
        }
        const __m256i a = GroupsAvx2<Wide>(r0, r1, c, g, up, down, shift, twoRows);
        const __m256i b = GroupsAvx2<Wide>(r0, r1, c, g + 2, up, down, shift, twoRows);
        // Lanes: groups g, g + 2 | g + 1, g + 3; the permute puts them in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    ScaleBytesWhole(r0, r1, w, c, j, outBytes, out);
}

// The four sources of a group's eight output bytes as 32-bit integers, from its lane of the two
// rows' shuffled pairs (left, right alternating).
S120_TARGET_AVX2 S120_ALWAYS_INLINE void SplitSourcesAvx2(__m128i pairs0, __m128i pairs1,
                                                          __m256i& p00, __m256i& p01, __m256i& p10,
                                                          __m256i& p11) {
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m128i s0 = _mm_shuffle_epi8(pairs0, split);
    const __m128i s1 = _mm_shuffle_epi8(pairs1, split);
    p00 = _mm256_cvtepu8_epi32(s0);
    p01 = _mm256_cvtepu8_epi32(_mm_srli_si128(s0, 8));
    p10 = _mm256_cvtepu8_epi32(s1);
    p11 = _mm256_cvtepu8_epi32(_mm_srli_si128(s1, 8));
}

// Eight output bytes (from j) by the double formula, their sources from the windows.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m128i GroupDoublesAvx2(__m128i pairs0, __m128i pairs1,
                                                             const ByteColumns& c, uint32_t j,
                                                             __m256d fyUp, __m256d fy,
                                                             bool twoRows) {
    __m256i p00, p01, p10, p11;
    SplitSourcesAvx2(pairs0, pairs1, p00, p01, p10, p11);
    return ScaleEightAvx2(p00, p01, p10, p11, c, j, fyUp, fy, twoRows);
}

// Sixteen output bytes per step by the double formula (the same operations in the same order
// as ScaleLine), their sources shuffled out of each group's window; every group has one.
template <bool Wide, bool TwoRows>
S120_TARGET_AVX2 void ScaleWindowsAvx2(const uint8_t* r0, const uint8_t* r1, double fyValue,
                                       const ByteColumns& c, const PairColumns& windows,
                                       uint32_t outBytes, uint8_t* out) {
    const __m256d fyUp = _mm256_set1_pd(1.0 - fyValue);
    const __m256d fy = _mm256_set1_pd(fyValue);
    constexpr bool twoRows = TwoRows;
    uint32_t j = 0;
    for (; j + 16 <= outBytes; j += 16) {
        const uint32_t g = j / 8;
        const __m256i mask =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(windows.masks + 16 * g));
        const uint32_t s0 = windows.starts[g], s1 = windows.starts[g + 1];
        const __m256i pairs0 = RowSourcesAvx2<Wide>(r0, s0, s1, mask);
        const __m256i pairs1 = twoRows ? RowSourcesAvx2<Wide>(r1, s0, s1, mask) : pairs0;
        const __m128i a = GroupDoublesAvx2(_mm256_castsi256_si128(pairs0),
                                           _mm256_castsi256_si128(pairs1), c, j, fyUp, fy, twoRows);
        const __m128i b =
            GroupDoublesAvx2(_mm256_extracti128_si256(pairs0, 1),
                             _mm256_extracti128_si256(pairs1, 1), c, j + 8, fyUp, fy, twoRows);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(a, b));
    }
    ScaleBytesPlain(r0, r1, fyValue, c, j, outBytes, out);
}

}  // namespace

S120_TARGET_AVX2 void ScalePairs(const uint8_t* r0, const uint8_t* r1, const WholeLine& w,
                                 const PairColumns& pairs, uint32_t outBytes, uint8_t* out,
                                 bool wideWindows) {
    const bool twoRows = w.down != 0;
    const auto scale = wideWindows
                           ? (twoRows ? ScalePairsAvx2<true, true> : ScalePairsAvx2<true, false>)
                           : (twoRows ? ScalePairsAvx2<false, true> : ScalePairsAvx2<false, false>);
    scale(r0, r1, w, pairs, outBytes, out);
}

S120_TARGET_AVX2 void ScaleWindows(const uint8_t* r0, const uint8_t* r1, double fy,
                                   const ByteColumns& c, const PairColumns& windows,
                                   uint32_t outBytes, uint8_t* out, bool wideWindows) {
    // The second row's terms only where fy is not 0.
    const auto scale =
        wideWindows ? (fy != 0.0 ? ScaleWindowsAvx2<true, true> : ScaleWindowsAvx2<true, false>)
                    : (fy != 0.0 ? ScaleWindowsAvx2<false, true> : ScaleWindowsAvx2<false, false>);
    scale(r0, r1, fy, c, windows, outBytes, out);
}

S120_TARGET_AVX2 void ScaleBytes(const uint8_t* r0, const uint8_t* r1, uint32_t, double fy,
                                 const ByteColumns& c, uint32_t outBytes, uint8_t* out) {
    ScaleBytesAvx2(r0, r1, fy, c, outBytes, out);
}

}  // namespace s120::avx2

#endif  // S120_HAVE_AVX2_PATH
