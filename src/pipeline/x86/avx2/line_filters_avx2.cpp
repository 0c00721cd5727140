// The line filters in 32-byte steps (AVX2): the SSE2 loops' way (x86/sse2/line_filters_sse2.cpp)
// with wider registers, and the mean filter's column sums kept in registers for the common
// pixel sizes.
#include "pipeline/x86/avx2/loops_avx2.h"

#include "pipeline/line_filters_internal.h"

#if defined(S120_HAVE_AVX2_PATH)

namespace s120::avx2 {

namespace {

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
S120_TARGET_AVX2 S120_ALWAYS_INLINE void Store256(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE void LoadNeighbourhood256(const uint8_t* a, const uint8_t* c,
                                                              const uint8_t* b, uint32_t j,
                                                              uint32_t bpp, __m256i v[9]) {
    v[0] = Load256(a + j - bpp);
    v[1] = Load256(a + j);
    v[2] = Load256(a + j + bpp);
    v[3] = Load256(c + j - bpp);
    v[4] = Load256(c + j);
    v[5] = Load256(c + j + bpp);
    v[6] = Load256(b + j - bpp);
    v[7] = Load256(b + j);
    v[8] = Load256(b + j + bpp);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Upper256(__m256i x) {
    return _mm256_srli_epi16(x, 8);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Means256(const __m256i v[9]) {
    const __m256i words = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(v[0], v[1]), _mm256_add_epi16(v[2], v[3])),
        _mm256_add_epi16(_mm256_add_epi16(v[4], v[5]),
                         _mm256_add_epi16(_mm256_add_epi16(v[6], v[7]), v[8])));
    const __m256i high = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(Upper256(v[0]), Upper256(v[1])),
                         _mm256_add_epi16(Upper256(v[2]), Upper256(v[3]))),
        _mm256_add_epi16(
            _mm256_add_epi16(Upper256(v[4]), Upper256(v[5])),
            _mm256_add_epi16(_mm256_add_epi16(Upper256(v[6]), Upper256(v[7])), Upper256(v[8]))));
    const __m256i low = _mm256_sub_epi16(words, _mm256_slli_epi16(high, 8));
    const __m256i reciprocal = _mm256_set1_epi16(7282);
    return _mm256_or_si256(_mm256_mulhi_epu16(low, reciprocal),
                           _mm256_slli_epi16(_mm256_mulhi_epu16(high, reciprocal), 8));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i AdjacentMeans256(const __m256i v[9]) {
    const __m256i centreUpper =
        _mm256_add_epi16(_mm256_add_epi16(Upper256(v[1]), Upper256(v[4])), Upper256(v[7]));
    const __m256i centreLower = _mm256_sub_epi16(
        _mm256_add_epi16(_mm256_add_epi16(v[1], v[4]), v[7]), _mm256_slli_epi16(centreUpper, 8));
    const __m256i leftLower = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(v[0], v[3]), v[6]),
                                               _mm256_slli_epi16(centreLower, 8));
    const __m256i rightUpper =
        _mm256_add_epi16(_mm256_add_epi16(Upper256(v[2]), Upper256(v[5])), Upper256(v[8]));
    const __m256i centre = _mm256_add_epi16(centreLower, centreUpper);
    const __m256i reciprocal = _mm256_set1_epi16(7282);
    return _mm256_or_si256(
        _mm256_mulhi_epu16(_mm256_add_epi16(leftLower, centre), reciprocal),
        _mm256_slli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(centre, rightUpper), reciprocal), 8));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i ShadowBytes256(__m256i m, __m256i c) {
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i mn = _mm256_xor_si256(m, ones);
    const __m256i cn = _mm256_xor_si256(c, ones);
    const __m256i half = _mm256_avg_epu8(mn, cn);
    const __m256i dark = _mm256_avg_epu8(half, mn);
    const __m256i light = _mm256_avg_epu8(half, cn);
    const __m256i level = _mm256_min_epu8(m, _mm256_set1_epi8(30));
    __m256i v = _mm256_blendv_epi8(cn, light, _mm256_cmpgt_epi8(_mm256_set1_epi8(30), level));
    v = _mm256_blendv_epi8(v, half, _mm256_cmpgt_epi8(_mm256_set1_epi8(18), level));
    v = _mm256_blendv_epi8(v, dark, _mm256_cmpgt_epi8(_mm256_set1_epi8(12), level));
    v = _mm256_blendv_epi8(v, mn, _mm256_cmpgt_epi8(_mm256_set1_epi8(6), level));
    return _mm256_xor_si256(v, ones);
}

template <bool Adjacent>
S120_TARGET_AVX2 S120_ALWAYS_INLINE void ShadowStep256(const uint8_t* a, const uint8_t* c,
                                                       const uint8_t* b, uint8_t* out, uint32_t j,
                                                       uint32_t bpp) {
    __m256i v[9];
    LoadNeighbourhood256(a, c, b, j, bpp, v);
    const __m256i low =
        _mm256_min_epu8(_mm256_min_epu8(_mm256_min_epu8(v[0], v[2]), _mm256_min_epu8(v[3], v[5])),
                        _mm256_min_epu8(v[6], v[8]));
    const __m256i short30 = _mm256_subs_epu8(_mm256_set1_epi8(30), low);
    if (_mm256_testz_si256(short30, short30)) {
        Store256(out + j, v[4]);
        return;
    }
    Store256(out + j, ShadowBytes256(Adjacent ? AdjacentMeans256(v) : Means256(v), v[4]));
}

template <bool Adjacent>
S120_TARGET_AVX2 S120_ALWAYS_INLINE void ShadowInner256(const uint8_t* a, const uint8_t* c,
                                                        const uint8_t* b, uint8_t* out,
                                                        uint32_t innerBegin, uint32_t innerEnd,
                                                        uint32_t bpp) {
    uint32_t j = innerBegin;
    for (; j + 32 <= innerEnd; j += 32)
        ShadowStep256<Adjacent>(a, c, b, out, j, bpp);
    if (j < innerEnd)
        ShadowStep256<Adjacent>(a, c, b, out, innerEnd - 32, bpp);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i LoadWords256(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE void ColumnSums256(const uint8_t* a, const uint8_t* c,
                                                       const uint8_t* b, uint32_t s,
                                                       const MeanPlan& plan) {
    const __m256i va = Load256(a + s), vc = Load256(c + s), vb = Load256(b + s);
    const __m256i odd =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(va, 8), _mm256_srli_epi16(vc, 8)),
                         _mm256_srli_epi16(vb, 8));
    // The word sums wrap, but less the odd bytes' sums they leave the even ones' (below 2^16).
    const __m256i even =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(va, vc), vb), _mm256_slli_epi16(odd, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.even + s / 2), even);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.odd + s / 2), odd);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE void MeanStep256(uint8_t* out, uint32_t q,
                                                     const MeanPlan& plan) {
    const size_t k = (q - plan.first) / 2;
    const __m256i even = _mm256_add_epi16(
        _mm256_add_epi16(LoadWords256(plan.evenLeft + k), LoadWords256(plan.evenCentre + k)),
        LoadWords256(plan.evenRight + k));
    const __m256i odd = _mm256_add_epi16(
        _mm256_add_epi16(LoadWords256(plan.oddLeft + k), LoadWords256(plan.oddCentre + k)),
        LoadWords256(plan.oddRight + k));
    const __m256i reciprocal = _mm256_set1_epi16(7282);
    Store256(out + q, _mm256_or_si256(_mm256_mulhi_epu16(even, reciprocal),
                                      _mm256_slli_epi16(_mm256_mulhi_epu16(odd, reciprocal), 8)));
}

// From 96 bytes on the mean filter keeps the column sums in registers as the AVX-512 loop
// does (see x86/avx512/line_filters_avx512.cpp), in 32-byte windows: the neighbours' sums at ±bpp
// come from the current window and the seams, the upper half of the window before or after it
// beside the lower half of the current one (no word crosses the two 128-bit halves, so the seam is
// put together first and each half shifted against it). Each seam is formed once and serves both
// windows beside it. The last two steps go from the 64 bytes before the line's end, the very last
// with nothing after it (counted as 0, which only the line's last bpp bytes would need).
struct Window256 {
    __m256i even;
    __m256i odd;
};

S120_TARGET_AVX2 S120_ALWAYS_INLINE Window256 MakeWindow256(const uint8_t* a, const uint8_t* c,
                                                            const uint8_t* b, uint32_t s) {
    const __m256i va = Load256(a + s), vc = Load256(c + s), vb = Load256(b + s);
    Window256 w;
    w.odd = _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(va, 8), _mm256_srli_epi16(vc, 8)),
                             _mm256_srli_epi16(vb, 8));
    // The word sums wrap, but less the odd bytes' sums they leave the even ones' (below 2^16).
    w.even = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(va, vc), vb),
                              _mm256_slli_epi16(w.odd, 8));
    return w;
}

// The upper half of `before` and the lower half of `after`.
S120_TARGET_AVX2 S120_ALWAYS_INLINE Window256 Seam256(const Window256& before,
                                                      const Window256& after) {
    return {_mm256_permute2x128_si256(before.even, after.even, 0x21),
            _mm256_permute2x128_si256(before.odd, after.odd, 0x21)};
}

// Word i of the words D back from x: x's word i − D, below 0 the word before it.
template <uint32_t D>
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i WordsBack256(__m256i x, __m256i seamBefore) {
    static_assert(D >= 1 && D <= 8);
    return _mm256_alignr_epi8(x, seamBefore, 16 - 2 * D);
}

// Word i of the words D ahead of x: x's word i + D, from 16 on the word after it.
template <uint32_t D>
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i WordsAhead256(__m256i x, __m256i seamAfter) {
    static_assert(D >= 1 && D <= 8);
    return _mm256_alignr_epi8(seamAfter, x, 2 * D);
}

template <uint32_t Bpp>
S120_TARGET_AVX2 S120_ALWAYS_INLINE void MeanWindowStep256(uint8_t* out, uint32_t s,
                                                           const Window256& cur,
                                                           const Window256& back,
                                                           const Window256& ahead) {
    // Even outputs' neighbours: sums of the other parity, one word further back, when bpp is
    // odd; odd outputs' neighbours likewise one word further ahead. With bpp 1 an even
    // output's right neighbour, an odd output's left one, is the odd or even sum beside it.
    constexpr bool kOdd = Bpp % 2 != 0;
    constexpr uint32_t h = Bpp / 2;
    __m256i even, odd;
    if constexpr (Bpp == 1) {
        even = _mm256_add_epi16(_mm256_add_epi16(WordsBack256<1>(cur.odd, back.odd), cur.even),
                                cur.odd);
        odd = _mm256_add_epi16(_mm256_add_epi16(cur.even, cur.odd),
                               WordsAhead256<1>(cur.even, ahead.even));
    } else if constexpr (kOdd) {
        even = _mm256_add_epi16(_mm256_add_epi16(WordsBack256<h + 1>(cur.odd, back.odd), cur.even),
                                WordsAhead256<h>(cur.odd, ahead.odd));
        odd = _mm256_add_epi16(_mm256_add_epi16(WordsBack256<h>(cur.even, back.even), cur.odd),
                               WordsAhead256<h + 1>(cur.even, ahead.even));
    } else {
        even = _mm256_add_epi16(_mm256_add_epi16(WordsBack256<h>(cur.even, back.even), cur.even),
                                WordsAhead256<h>(cur.even, ahead.even));
        odd = _mm256_add_epi16(_mm256_add_epi16(WordsBack256<h>(cur.odd, back.odd), cur.odd),
                               WordsAhead256<h>(cur.odd, ahead.odd));
    }
    const __m256i reciprocal = _mm256_set1_epi16(7282);
    Store256(out + s, _mm256_or_si256(_mm256_mulhi_epu16(even, reciprocal),
                                      _mm256_slli_epi16(_mm256_mulhi_epu16(odd, reciprocal), 8)));
}

// The bytes [0, n) but the line's last bpp, for n from 96 on; the first bpp come out wrong.
template <uint32_t Bpp>
S120_TARGET_AVX2 void MeanWindows256(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                     uint8_t* out, uint32_t n) {
    const Window256 zero = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    Window256 cur = MakeWindow256(a, c, b, 0);
    Window256 back = Seam256(zero, cur);
    uint32_t s = 0;
    for (; s + 64 <= n; s += 32) {
        const Window256 next = MakeWindow256(a, c, b, s + 32);
        const Window256 ahead = Seam256(cur, next);
        MeanWindowStep256<Bpp>(out, s, cur, back, ahead);
        cur = next;
        back = ahead;
    }
    // Now s is above n − 64 and at most n − 32, and cur the window at s.
    if (s < n - 32) {
        const Window256 before = MakeWindow256(a, c, b, n - 96);
        const Window256 at = MakeWindow256(a, c, b, n - 64);
        cur = MakeWindow256(a, c, b, n - 32);
        back = Seam256(at, cur);
        MeanWindowStep256<Bpp>(out, n - 64, at, Seam256(before, at), back);
    }
    MeanWindowStep256<Bpp>(out, n - 32, cur, back, Seam256(cur, zero));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i PhaseMask256(uint32_t phase, uint32_t which) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kPhaseMasks.bytes[phase][which]));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE void RegistrationStep256(const uint8_t* above,
                                                             const uint8_t* centre,
                                                             const uint8_t* below, uint8_t* out,
                                                             uint32_t j, __m256i phase0,
                                                             __m256i phase1) {
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i a = _mm256_xor_si256(Load256(above + j), ones);
    const __m256i c = _mm256_xor_si256(Load256(centre + j), ones);
    const __m256i b = _mm256_xor_si256(Load256(below + j), ones);
    const __m256i first = _mm256_blendv_epi8(a, b, phase1);
    const __m256i second = _mm256_blendv_epi8(c, b, phase0);
    const __m256i last = _mm256_blendv_epi8(first, c, phase0);
    const __m256i v = _mm256_avg_epu8(last, _mm256_avg_epu8(c, _mm256_avg_epu8(first, second)));
    Store256(out + j, _mm256_xor_si256(v, ones));
}

}  // namespace

S120_TARGET_AVX2 void ShadowLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                                 uint32_t n, uint32_t bpp, uint16_t*) {
    const uint32_t innerEnd = n > bpp ? n - bpp : 0;
    const uint32_t innerBegin = bpp < innerEnd ? bpp : innerEnd;
    if (innerEnd - innerBegin < 32 || bpp > 16)
        return PlainBytes<true>(a, c, b, out, 0, n, n, bpp);
    if (bpp == 1)
        ShadowInner256<true>(a, c, b, out, innerBegin, innerEnd, 1);
    else
        ShadowInner256<false>(a, c, b, out, innerBegin, innerEnd, bpp);
    PlainBytes<true>(a, c, b, out, 0, innerBegin, n, bpp);
    PlainBytes<true>(a, c, b, out, innerEnd, n, n, bpp);
}

S120_TARGET_AVX2 void MeanLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                               uint32_t n, uint32_t bpp, uint16_t* sums) {
    constexpr uint32_t kWidth = 32;
    // The windows' shifts are fixed per pixel size: grey 8 and 16 bits, colour 24 and 48 bits.
    if (n >= 96 && (bpp == 1 || bpp == 2 || bpp == 3 || bpp == 6)) {
        if (bpp == 1)
            MeanWindows256<1>(a, c, b, out, n);
        else if (bpp == 2)
            MeanWindows256<2>(a, c, b, out, n);
        else if (bpp == 3)
            MeanWindows256<3>(a, c, b, out, n);
        else
            MeanWindows256<6>(a, c, b, out, n);
        PlainBytes<false>(a, c, b, out, 0, bpp, n, bpp);
        PlainBytes<false>(a, c, b, out, n - bpp, n, n, bpp);
        return;
    }
    const MeanPlan plan = PlanMean(n, bpp, kWidth, sums);
    if (!plan.vector)
        return PlainBytes<false>(a, c, b, out, 0, n, n, bpp);
    uint32_t summed = 0;
    const uint32_t end = plan.last + kWidth;
    for (uint32_t q = plan.first; q < end;) {
        const uint32_t stretchEnd = q + kMeanStretch < end ? q + kMeanStretch : end;
        const uint32_t wanted = stretchEnd + bpp;
        for (; summed < wanted && summed + kWidth <= n; summed += kWidth)
            ColumnSums256(a, c, b, summed, plan);
        if (summed < wanted) {
            ColumnSums256(a, c, b, (n - kWidth) & ~1u, plan);
            if (n % 2 != 0)
                sums[(n - 1) / 2] = static_cast<uint16_t>(a[n - 1] + c[n - 1] + b[n - 1]);
            summed = n;
        }
        for (; q + kWidth <= stretchEnd; q += kWidth)
            MeanStep256(out, q, plan);
        if (q < stretchEnd) {
            MeanStep256(out, stretchEnd - kWidth, plan);
            q = stretchEnd;
        }
    }
    PlainBytes<false>(a, c, b, out, 0, plan.first, n, bpp);
    PlainBytes<false>(a, c, b, out, end, n, n, bpp);
}

S120_TARGET_AVX2 void RegistrationLine(const uint8_t* above, const uint8_t* centre,
                                       const uint8_t* below, uint8_t* out, uint32_t n) {
    if (n < 32)
        return PlainRegistration(above, centre, below, out, 0, n);
    // Steps of 32 bytes from phases 0, 2 and 1 in turn.
    const __m256i p0[3] = {PhaseMask256(0, 0), PhaseMask256(2, 0), PhaseMask256(1, 0)};
    const __m256i p1[3] = {PhaseMask256(0, 1), PhaseMask256(2, 1), PhaseMask256(1, 1)};
    uint32_t j = 0;
    for (; j + 96 <= n; j += 96) {
        RegistrationStep256(above, centre, below, out, j, p0[0], p1[0]);
        RegistrationStep256(above, centre, below, out, j + 32, p0[1], p1[1]);
        RegistrationStep256(above, centre, below, out, j + 64, p0[2], p1[2]);
    }
    for (; j + 32 <= n; j += 32)
        RegistrationStep256(above, centre, below, out, j, PhaseMask256(j % 3, 0),
                            PhaseMask256(j % 3, 1));
    if (j < n) {
        const uint32_t last = n - 32;
        RegistrationStep256(above, centre, below, out, last, PhaseMask256(last % 3, 0),
                            PhaseMask256(last % 3, 1));
    }
}

}  // namespace s120::avx2

#endif  // S120_HAVE_AVX2_PATH
