// The line filters in 16-byte steps (SSE2); the plan and the plain loops they share with the
// other levels are in line_filters_internal.h.
#include "pipeline/x86/sse2/loops_sse2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/line_filters_internal.h"

#if defined(__SSE2__)

namespace s120::sse2 {

namespace {

inline __m128i Load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store128(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// y where mask is set, x elsewhere.
inline __m128i Select128(__m128i mask, __m128i x, __m128i y) {
    return _mm_or_si128(_mm_and_si128(mask, y), _mm_andnot_si128(mask, x));
}

// The nine bytes around each of the 16 positions from j on: the lines above, at and below, each
// at −bpp, 0 and +bpp; the centre bytes are v[4]. The loads are written out and the step's
// helpers always inlined: at -O2 GCC keeps a loop over the rows and the step out of line, with
// the nine vectors in memory.
S120_ALWAYS_INLINE void LoadNeighbourhood128(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                             uint32_t j, uint32_t bpp, __m128i v[9]) {
    v[0] = Load128(a + j - bpp);
    v[1] = Load128(a + j);
    v[2] = Load128(a + j + bpp);
    v[3] = Load128(c + j - bpp);
    v[4] = Load128(c + j);
    v[5] = Load128(c + j + bpp);
    v[6] = Load128(b + j - bpp);
    v[7] = Load128(b + j);
    v[8] = Load128(b + j + bpp);
}

S120_ALWAYS_INLINE __m128i Means128(const __m128i v[9]) {
    auto upper = [](__m128i x) { return _mm_srli_epi16(x, 8); };
    const __m128i words = _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(v[0], v[1]), _mm_add_epi16(v[2], v[3])),
        _mm_add_epi16(_mm_add_epi16(v[4], v[5]), _mm_add_epi16(_mm_add_epi16(v[6], v[7]), v[8])));
    const __m128i high = _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(upper(v[0]), upper(v[1])),
                      _mm_add_epi16(upper(v[2]), upper(v[3]))),
        _mm_add_epi16(_mm_add_epi16(upper(v[4]), upper(v[5])),
                      _mm_add_epi16(_mm_add_epi16(upper(v[6]), upper(v[7])), upper(v[8]))));
    const __m128i low = _mm_sub_epi16(words, _mm_slli_epi16(high, 8));
    const __m128i reciprocal = _mm_set1_epi16(7282);
    return _mm_or_si128(_mm_mulhi_epu16(low, reciprocal),
                        _mm_slli_epi16(_mm_mulhi_epu16(high, reciprocal), 8));
}

// Means128 for neighbours at ±1 byte.
S120_ALWAYS_INLINE __m128i AdjacentMeans128(const __m128i v[9]) {
    auto upper = [](__m128i x) { return _mm_srli_epi16(x, 8); };
    const __m128i centreUpper = _mm_add_epi16(_mm_add_epi16(upper(v[1]), upper(v[4])), upper(v[7]));
    const __m128i centreLower = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(v[1], v[4]), v[7]),
                                              _mm_slli_epi16(centreUpper, 8));
    const __m128i leftLower = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(v[0], v[3]), v[6]),
                                            _mm_slli_epi16(centreLower, 8));
    const __m128i rightUpper = _mm_add_epi16(_mm_add_epi16(upper(v[2]), upper(v[5])), upper(v[8]));
    const __m128i centre = _mm_add_epi16(centreLower, centreUpper);
    const __m128i reciprocal = _mm_set1_epi16(7282);
    return _mm_or_si128(
        _mm_mulhi_epu16(_mm_add_epi16(leftLower, centre), reciprocal),
        _mm_slli_epi16(_mm_mulhi_epu16(_mm_add_epi16(centre, rightUpper), reciprocal), 8));
}

// ShadowLevel of means m and centre bytes c in every lane.
S120_ALWAYS_INLINE __m128i ShadowBytes128(__m128i m, __m128i c) {
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i mn = _mm_xor_si128(m, ones);
    const __m128i cn = _mm_xor_si128(c, ones);
    const __m128i half = _mm_avg_epu8(mn, cn);     // ~((m + c) / 2)
    const __m128i dark = _mm_avg_epu8(half, mn);   // ~((3m + c) / 4)
    const __m128i light = _mm_avg_epu8(half, cn);  // ~((m + 3c) / 4)
    // Means from 30 up count as 30, so that the signed byte compares hold.
    const __m128i level = _mm_min_epu8(m, _mm_set1_epi8(30));
    __m128i v = Select128(_mm_cmpgt_epi8(_mm_set1_epi8(30), level), cn, light);
    v = Select128(_mm_cmpgt_epi8(_mm_set1_epi8(18), level), v, half);
    v = Select128(_mm_cmpgt_epi8(_mm_set1_epi8(12), level), v, dark);
    v = Select128(_mm_cmpgt_epi8(_mm_set1_epi8(6), level), v, mn);
    return _mm_xor_si128(v, ones);
}

template <bool Adjacent>
S120_ALWAYS_INLINE void ShadowStep128(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                      uint8_t* out, uint32_t j, uint32_t bpp) {
    __m128i v[9];
    LoadNeighbourhood128(a, c, b, j, bpp, v);
    const __m128i low = _mm_min_epu8(
        _mm_min_epu8(_mm_min_epu8(v[0], v[2]), _mm_min_epu8(v[3], v[5])), _mm_min_epu8(v[6], v[8]));
    const __m128i short30 = _mm_subs_epu8(_mm_set1_epi8(30), low);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(short30, _mm_setzero_si128())) == 0xFFFF) {
        Store128(out + j, v[4]);
        return;
    }
    Store128(out + j, ShadowBytes128(Adjacent ? AdjacentMeans128(v) : Means128(v), v[4]));
}

template <bool Adjacent>
void ShadowInner128(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                    uint32_t innerBegin, uint32_t innerEnd, uint32_t bpp) {
    uint32_t j = innerBegin;
    for (; j + 16 <= innerEnd; j += 16)
        ShadowStep128<Adjacent>(a, c, b, out, j, bpp);
    if (j < innerEnd)
        ShadowStep128<Adjacent>(a, c, b, out, innerEnd - 16, bpp);
}

inline __m128i LoadWords128(const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The column sums of the 16 positions from the even position s on.
inline void ColumnSums128(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint32_t s,
                          const MeanPlan& plan) {
    const __m128i va = Load128(a + s), vc = Load128(c + s), vb = Load128(b + s);
    const __m128i odd = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(va, 8), _mm_srli_epi16(vc, 8)),
                                      _mm_srli_epi16(vb, 8));
    // The word sums wrap, but less the odd bytes' sums they leave the even ones' (below 2^16).
    const __m128i even =
        _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(va, vc), vb), _mm_slli_epi16(odd, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.even + s / 2), even);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.odd + s / 2), odd);
}

// The 16 means from the even position q on.
inline void MeanStep128(uint8_t* out, uint32_t q, const MeanPlan& plan) {
    const size_t k = (q - plan.first) / 2;
    const __m128i even = _mm_add_epi16(
        _mm_add_epi16(LoadWords128(plan.evenLeft + k), LoadWords128(plan.evenCentre + k)),
        LoadWords128(plan.evenRight + k));
    const __m128i odd = _mm_add_epi16(
        _mm_add_epi16(LoadWords128(plan.oddLeft + k), LoadWords128(plan.oddCentre + k)),
        LoadWords128(plan.oddRight + k));
    const __m128i reciprocal = _mm_set1_epi16(7282);
    Store128(out + q, _mm_or_si128(_mm_mulhi_epu16(even, reciprocal),
                                   _mm_slli_epi16(_mm_mulhi_epu16(odd, reciprocal), 8)));
}

inline __m128i PhaseMask128(uint32_t phase, uint32_t which) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kPhaseMasks.bytes[phase][which]));
}

// 16 registration bytes from j on; phase0 and phase1 mark the bytes of phase 0 and 1.
inline void RegistrationStep128(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                                uint8_t* out, uint32_t j, __m128i phase0, __m128i phase1) {
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i a = _mm_xor_si128(Load128(above + j), ones);
    const __m128i c = _mm_xor_si128(Load128(centre + j), ones);
    const __m128i b = _mm_xor_si128(Load128(below + j), ones);
    // Phase 0: ((a + b) / 2 + c) / 2 + c; phase 1: ((b + c) / 2 + c) / 2 + b; phase 2: the
    // same with a; each sum halved.
    const __m128i first = Select128(phase1, a, b);
    const __m128i second = Select128(phase0, c, b);
    const __m128i last = Select128(phase0, first, c);
    const __m128i v = _mm_avg_epu8(last, _mm_avg_epu8(c, _mm_avg_epu8(first, second)));
    Store128(out + j, _mm_xor_si128(v, ones));
}

}  // namespace

void ShadowLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
                uint32_t bpp, uint16_t*) {
    const uint32_t innerEnd = n > bpp ? n - bpp : 0;
    const uint32_t innerBegin = bpp < innerEnd ? bpp : innerEnd;
    if (innerEnd - innerBegin < 16 || bpp > 8)
        return PlainBytes<true>(a, c, b, out, 0, n, n, bpp);
    if (bpp == 1)
        ShadowInner128<true>(a, c, b, out, innerBegin, innerEnd, 1);
    else
        ShadowInner128<false>(a, c, b, out, innerBegin, innerEnd, bpp);
    PlainBytes<true>(a, c, b, out, 0, innerBegin, n, bpp);
    PlainBytes<true>(a, c, b, out, innerEnd, n, n, bpp);
}

void MeanLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
              uint32_t bpp, uint16_t* sums) {
    constexpr uint32_t kWidth = 16;
    const MeanPlan plan = PlanMean(n, bpp, kWidth, sums);
    if (!plan.vector)
        return PlainBytes<false>(a, c, b, out, 0, n, n, bpp);
    uint32_t summed = 0;
    const uint32_t end = plan.last + kWidth;
    for (uint32_t q = plan.first; q < end;) {
        const uint32_t stretchEnd = q + kMeanStretch < end ? q + kMeanStretch : end;
        const uint32_t wanted = stretchEnd + bpp;
        for (; summed < wanted && summed + kWidth <= n; summed += kWidth)
            ColumnSums128(a, c, b, summed, plan);
        if (summed < wanted) {
            ColumnSums128(a, c, b, (n - kWidth) & ~1u, plan);
            if (n % 2 != 0)
                sums[(n - 1) / 2] = static_cast<uint16_t>(a[n - 1] + c[n - 1] + b[n - 1]);
            summed = n;
        }
        for (; q + kWidth <= stretchEnd; q += kWidth)
            MeanStep128(out, q, plan);
        if (q < stretchEnd) {
            MeanStep128(out, stretchEnd - kWidth, plan);
            q = stretchEnd;
        }
    }
    PlainBytes<false>(a, c, b, out, 0, plan.first, n, bpp);
    PlainBytes<false>(a, c, b, out, end, n, n, bpp);
}

void RegistrationLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                      uint8_t* out, uint32_t n) {
    if (n < 16)
        return PlainRegistration(above, centre, below, out, 0, n);
    // Steps of 16 bytes from phases 0, 1 and 2 in turn.
    const __m128i p0[3] = {PhaseMask128(0, 0), PhaseMask128(1, 0), PhaseMask128(2, 0)};
    const __m128i p1[3] = {PhaseMask128(0, 1), PhaseMask128(1, 1), PhaseMask128(2, 1)};
    uint32_t j = 0;
    for (; j + 48 <= n; j += 48) {
        RegistrationStep128(above, centre, below, out, j, p0[0], p1[0]);
        RegistrationStep128(above, centre, below, out, j + 16, p0[1], p1[1]);
        RegistrationStep128(above, centre, below, out, j + 32, p0[2], p1[2]);
    }
    for (; j + 16 <= n; j += 16)
        RegistrationStep128(above, centre, below, out, j, p0[j % 3], p1[j % 3]);
    if (j < n) {
        const uint32_t last = n - 16;
        RegistrationStep128(above, centre, below, out, last, p0[last % 3], p1[last % 3]);
    }
}

}  // namespace s120::sse2

#endif  // __SSE2__
