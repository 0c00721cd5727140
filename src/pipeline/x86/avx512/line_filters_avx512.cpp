// The line filters in 64-byte steps (AVX-512): the registration as the narrower levels do it,
// the mean and shadow filters from column sums kept in registers (below). Byte compares give
// masks, which select directly. Lines too short for the 64-byte steps (two of them for the mean
// and shadow filters) are left to the AVX2 loops: these loops return false for them.
#include "pipeline/x86/avx512/loops_avx512.h"

#include "pipeline/line_filters_internal.h"
#include "pipeline/x86/avx512/byte_lookup_avx512.h"

#if defined(S120_HAVE_AVX512_PATH)

namespace s120::avx512 {

namespace {

// ~x. (The compiler forms an xor with all ones as a ternary logic instruction that also reads
// its destination's stale value, a false dependency that chains the steps; with x in all three
// operands the destination is x.)
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i Not512(__m512i x) {
    return _mm512_ternarylogic_epi32(x, x, x, 0x55);
}

S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i ShadowBytes512(__m512i m, __m512i c) {
    const __m512i mn = Not512(m);
    const __m512i cn = Not512(c);
    const __m512i half = _mm512_avg_epu8(mn, cn);
    const __m512i dark = _mm512_avg_epu8(half, mn);
    const __m512i light = _mm512_avg_epu8(half, cn);
    __m512i v = _mm512_mask_mov_epi8(cn, _mm512_cmplt_epu8_mask(m, _mm512_set1_epi8(30)), light);
    v = _mm512_mask_mov_epi8(v, _mm512_cmplt_epu8_mask(m, _mm512_set1_epi8(18)), half);
    v = _mm512_mask_mov_epi8(v, _mm512_cmplt_epu8_mask(m, _mm512_set1_epi8(12)), dark);
    v = _mm512_mask_mov_epi8(v, _mm512_cmplt_epu8_mask(m, _mm512_set1_epi8(6)), mn);
    return Not512(v);
}

// The mean filter, and the shadow filter's dark steps, at 64 bytes per step keep the column
// sums in registers: the even and odd positions' sums of the 64 bytes from s, of the 64 before
// them and of the 64 after, and the neighbours' sums at ±bpp taken from them by word permutes
// (an even output's neighbours have the opposite parity when bpp is odd). Steps start at
// multiples of 64; the first has no bytes before it and the last ones none after the line,
// counted as 0, which only the line's ends, filtered one at a time afterwards, would need.
// A shadow step passes its centre bytes where no line has a byte below 30 from bpp bytes
// before it to bpp bytes after it: those bytes' bits, as masks of the windows.
struct Window512 {
    __m512i even;
    __m512i odd;
    __m512i centre;
    uint64_t dark;  // the shadow filter's positions with a byte below 30 in any line
};

template <bool Shadow>
S120_TARGET_AVX512 S120_ALWAYS_INLINE Window512 MakeWindow512(__m512i va, __m512i vc, __m512i vb) {
    Window512 w;
    w.odd = _mm512_add_epi16(_mm512_add_epi16(_mm512_srli_epi16(va, 8), _mm512_srli_epi16(vc, 8)),
                             _mm512_srli_epi16(vb, 8));
    // The word sums wrap, but less the odd bytes' sums they leave the even ones' (below 2^16).
    w.even = _mm512_sub_epi16(_mm512_add_epi16(_mm512_add_epi16(va, vc), vb),
                              _mm512_slli_epi16(w.odd, 8));
    w.centre = vc;
    w.dark = 0;
    if constexpr (Shadow) {
        w.dark = _mm512_cmplt_epu8_mask(_mm512_min_epu8(_mm512_min_epu8(va, vc), vb),
                                        _mm512_set1_epi8(30));
    }
    return w;
}

// The window of the 64 positions from s, those from n on counted as 0.
template <bool Shadow>
S120_TARGET_AVX512 S120_ALWAYS_INLINE Window512 WindowUpTo512(const uint8_t* a, const uint8_t* c,
                                                              const uint8_t* b, uint32_t s,
                                                              uint32_t n) {
    const __mmask64 lanes = s < n ? FirstLanes64(n - s) : 0;
    return MakeWindow512<Shadow>(_mm512_maskz_loadu_epi8(lanes, a + s),
                                 _mm512_maskz_loadu_epi8(lanes, c + s),
                                 _mm512_maskz_loadu_epi8(lanes, b + s));
}

// Word i of WordsBack512(d) indexes word i − d of the second operand of
// _mm512_permutex2var_epi16 (of the first below 0); of WordsAhead512(d) word i + d of the first
// (of the second from 32 on).
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i WordsAhead512(uint32_t shift) {
    alignas(64) static constexpr uint16_t kIota[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    return _mm512_add_epi16(_mm512_load_si512(kIota),
                            _mm512_set1_epi16(static_cast<int16_t>(shift)));
}
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i WordsBack512(uint32_t shift) {
    return WordsAhead512(32 - shift);
}

// OneByte: bpp is 1, and an even output's right neighbour, an odd output's left one, lies in
// the same word as the output.
template <bool Shadow, bool OddBpp, bool OneByte = false>
S120_TARGET_AVX512 S120_ALWAYS_INLINE void NeighbourhoodLine512(const uint8_t* a, const uint8_t* c,
                                                                const uint8_t* b, uint8_t* out,
                                                                uint32_t n, uint32_t bpp) {
    // Even outputs' neighbours: sums of the other parity, one word further back, when bpp is
    // odd; odd outputs' neighbours likewise one word further ahead.
    const uint32_t h = bpp / 2;
    const __m512i evenBack = WordsBack512(OddBpp ? h + 1 : h);
    const __m512i evenAhead = WordsAhead512(h);
    const __m512i oddBack = WordsBack512(h);
    const __m512i oddAhead = WordsAhead512(OddBpp ? h + 1 : h);
    const __m512i reciprocal = _mm512_set1_epi16(7282);
    auto step = [&](uint32_t s, const Window512& prev, const Window512& cur, const Window512& next,
                    __mmask64 lanes) S120_TARGET_AVX512 {
        if constexpr (Shadow) {
            // Below 30 in the step, in its last bpp bytes before or its first bpp after.
            const uint64_t near = cur.dark | prev.dark >> (64 - bpp) | next.dark << (64 - bpp);
            if (near == 0) {
                _mm512_mask_storeu_epi8(out + s, lanes, cur.centre);
                return;
            }
        }
        const __m512i ep = OddBpp ? prev.odd : prev.even, ec = OddBpp ? cur.odd : cur.even,
                      en = OddBpp ? next.odd : next.even;
        const __m512i op = OddBpp ? prev.even : prev.odd, oc = OddBpp ? cur.even : cur.odd,
                      on = OddBpp ? next.even : next.odd;
        const __m512i even = _mm512_add_epi16(
            _mm512_add_epi16(_mm512_permutex2var_epi16(ep, evenBack, ec), cur.even),
            OneByte ? ec : _mm512_permutex2var_epi16(ec, evenAhead, en));
        const __m512i odd = _mm512_add_epi16(
            _mm512_add_epi16(OneByte ? oc : _mm512_permutex2var_epi16(op, oddBack, oc), cur.odd),
            _mm512_permutex2var_epi16(oc, oddAhead, on));
        const __m512i means =
            _mm512_or_si512(_mm512_mulhi_epu16(even, reciprocal),
                            _mm512_slli_epi16(_mm512_mulhi_epu16(odd, reciprocal), 8));
        _mm512_mask_storeu_epi8(out + s, lanes, Shadow ? ShadowBytes512(means, cur.centre) : means);
    };
    const __m512i zero = _mm512_setzero_si512();
    Window512 prev = MakeWindow512<Shadow>(zero, zero, zero);
    Window512 cur =
        MakeWindow512<Shadow>(_mm512_loadu_si512(a), _mm512_loadu_si512(c), _mm512_loadu_si512(b));
    uint32_t s = 0;
    auto window = [&](uint32_t at) S120_TARGET_AVX512 {
        return MakeWindow512<Shadow>(_mm512_loadu_si512(a + at), _mm512_loadu_si512(c + at),
                                     _mm512_loadu_si512(b + at));
    };
    // Three steps at a time with the windows' roles rotated instead of copied: at -O2 GCC
    // otherwise joins the paths of a passed and a filtered step before the copies, a jump and
    // register moves more per step.
    for (; s + 256 <= n; s += 192) {
        const Window512 next = window(s + 64);
        step(s, prev, cur, next, ~__mmask64{0});
        prev = window(s + 128);
        step(s + 64, cur, next, prev, ~__mmask64{0});
        cur = window(s + 192);
        step(s + 128, next, prev, cur, ~__mmask64{0});
    }
    for (; s + 128 <= n; s += 64) {
        const Window512 next = window(s + 64);
        step(s, prev, cur, next, ~__mmask64{0});
        prev = cur;
        cur = next;
    }
    for (; s < n - bpp; s += 64) {
        const Window512 next = WindowUpTo512<Shadow>(a, c, b, s + 64, n);
        step(s, prev, cur, next, FirstLanes64(n - s));
        prev = cur;
        cur = next;
    }
}

// The registration phase masks of a 64-byte step whose first byte has phase p: bit k where
// (p + k) mod 3 is 0, and where it is 1.
constexpr uint64_t PhaseBits64(uint32_t p, uint32_t which) {
    uint64_t bits = 0;
    for (uint32_t k = 0; k < 64; ++k)
        bits |= uint64_t{(p + k) % 3 == which} << k;
    return bits;
}

S120_TARGET_AVX512 S120_ALWAYS_INLINE void RegistrationStep512(const uint8_t* above,
                                                               const uint8_t* centre,
                                                               const uint8_t* below, uint8_t* out,
                                                               uint32_t j, __mmask64 phase0,
                                                               __mmask64 phase1) {
    const __m512i a = Not512(_mm512_loadu_si512(above + j));
    const __m512i c = Not512(_mm512_loadu_si512(centre + j));
    const __m512i b = Not512(_mm512_loadu_si512(below + j));
    const __m512i first = _mm512_mask_mov_epi8(a, phase1, b);
    const __m512i second = _mm512_mask_mov_epi8(c, phase0, b);
    const __m512i last = _mm512_mask_mov_epi8(first, phase0, c);
    const __m512i v = _mm512_avg_epu8(last, _mm512_avg_epu8(c, _mm512_avg_epu8(first, second)));
    _mm512_storeu_si512(out + j, Not512(v));
}

}  // namespace

S120_TARGET_AVX512 bool MeanLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                                 uint32_t n, uint32_t bpp, uint16_t*) {
    if (n < 128 || bpp > 32)
        return false;
    if (bpp == 1)
        NeighbourhoodLine512<false, true, true>(a, c, b, out, n, 1);
    else if (bpp % 2 != 0)
        NeighbourhoodLine512<false, true>(a, c, b, out, n, bpp);
    else
        NeighbourhoodLine512<false, false>(a, c, b, out, n, bpp);
    PlainBytes<false>(a, c, b, out, 0, bpp, n, bpp);
    PlainBytes<false>(a, c, b, out, n - bpp, n, n, bpp);
    return true;
}

S120_TARGET_AVX512 bool ShadowLine(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                   uint8_t* out, uint32_t n, uint32_t bpp, uint16_t*) {
    if (n < 128 || bpp > 32)
        return false;
    if (bpp == 1)
        NeighbourhoodLine512<true, true, true>(a, c, b, out, n, 1);
    else if (bpp % 2 != 0)
        NeighbourhoodLine512<true, true>(a, c, b, out, n, bpp);
    else
        NeighbourhoodLine512<true, false>(a, c, b, out, n, bpp);
    PlainBytes<true>(a, c, b, out, 0, bpp, n, bpp);
    PlainBytes<true>(a, c, b, out, n - bpp, n, n, bpp);
    return true;
}

S120_TARGET_AVX512 bool RegistrationLine(const uint8_t* above, const uint8_t* centre,
                                         const uint8_t* below, uint8_t* out, uint32_t n) {
    if (n < 64)
        return false;
    // Steps of 64 bytes from phases 0, 1 and 2 in turn.
    constexpr __mmask64 p0[3] = {PhaseBits64(0, 0), PhaseBits64(1, 0), PhaseBits64(2, 0)};
    constexpr __mmask64 p1[3] = {PhaseBits64(0, 1), PhaseBits64(1, 1), PhaseBits64(2, 1)};
    uint32_t j = 0;
    for (; j + 192 <= n; j += 192) {
        RegistrationStep512(above, centre, below, out, j, p0[0], p1[0]);
        RegistrationStep512(above, centre, below, out, j + 64, p0[1], p1[1]);
        RegistrationStep512(above, centre, below, out, j + 128, p0[2], p1[2]);
    }
    for (; j + 64 <= n; j += 64)
        RegistrationStep512(above, centre, below, out, j, p0[j % 3], p1[j % 3]);
    if (j < n) {
        const uint32_t last = n - 64;
        RegistrationStep512(above, centre, below, out, last, p0[last % 3], p1[last % 3]);
    }
    return true;
}

}  // namespace s120::avx512

#endif  // S120_HAVE_AVX512_PATH
