// The scaling in AVX-512: in integers 64 output bytes per step from two 64-byte windows of
// each row, by the double formula eight output bytes per step picked from one.
#include "pipeline/x86/avx512/loops_avx512.h"

#include <algorithm>

#include "pipeline/scale_lines_internal.h"
#include "pipeline/x86/avx512/byte_lookup_avx512.h"

#if defined(S120_HAVE_AVX512_PATH)

namespace s120::avx512 {

namespace {

// How the loop forms up · h0 + down · h1 of the two rows: fy is 0 (the first row only), or
// one half (up and down 1), or any other.
enum class StepRows { kOne, kSum, kWeigh };

// The left and right sources of 32 output bytes from one row's windows at a and b.
template <bool TwoWindows>
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i StepSources(const uint8_t* row, uint32_t a,
                                                          uint32_t b, __m512i index) {
    const __m512i first = _mm512_loadu_si512(row + a);
    if constexpr (TwoWindows)
        return _mm512_permutex2var_epi8(first, index, _mm512_loadu_si512(row + b));
    else
        return PermuteBytes(index, first);
}

// Thirty-two output bytes (from step h) as 16-bit values; at most 255 · 2^8 before the shift.
// The weights of bytes outside `inStep` are 0.
template <bool TwoWindows, StepRows Rows>
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i StepAvx512(const uint8_t* r0, const uint8_t* r1,
                                                         const StepWindows& c, uint32_t h,
                                                         __mmask64 inStep, __m512i up, __m512i down,
                                                         __m128i shift) {
    const __m512i index = _mm512_loadu_si512(c.indices + 64 * h);
    const __m512i w = _mm512_maskz_loadu_epi8(inStep, c.weights + 64 * h);
    const uint32_t a = c.starts[2 * h], b = c.starts[2 * h + 1];
    // At most 255 · 2^6 per pair: no saturation.
    const __m512i h0 = _mm512_maddubs_epi16(StepSources<TwoWindows>(r0, a, b, index), w);
    if constexpr (Rows == StepRows::kOne)
        return _mm512_srl_epi16(h0, shift);
    const __m512i h1 = _mm512_maddubs_epi16(StepSources<TwoWindows>(r1, a, b, index), w);
    if constexpr (Rows == StepRows::kSum)
        return _mm512_srl_epi16(_mm512_add_epi16(h0, h1), shift);
    return _mm512_srl_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(h0, up), _mm512_mullo_epi16(h1, down)), shift);
}

// Sixty-four output bytes per step in integers, the last step masked. The columns are taken
// by value: the stores cannot alias them.
template <bool TwoWindows, StepRows Rows>
S120_TARGET_AVX512 void ScalePairsAvx512(const uint8_t* r0, const uint8_t* r1, const WholeLine& w,
                                         const PairColumns& pairs, const StepWindows c,
                                         uint32_t outBytes, uint8_t* out) {
    const __m512i up = _mm512_set1_epi16(static_cast<int16_t>(w.up));
    const __m512i down = _mm512_set1_epi16(static_cast<int16_t>(w.down));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(w.shift));
    const __mmask64 all = ~__mmask64{0};
    // The 64-bit lanes of two packed steps in output order.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    uint32_t j = 0;
    for (; j + 64 <= outBytes; j += 64) {
        const uint32_t h = j / 32;
        if (c.starts[2 * h] == kNoWindow || c.starts[2 * h + 2] == kNoWindow) {
            ScaleBytesWhole(r0, r1, w, pairs, j, j + 64, out);
            continue;
        }
        const __m512i x = StepAvx512<TwoWindows, Rows>(r0, r1, c, h, all, up, down, shift);
        const __m512i y = StepAvx512<TwoWindows, Rows>(r0, r1, c, h + 1, all, up, down, shift);
        _mm512_storeu_si512(out + j, _mm512_permutexvar_epi64(order, _mm512_packus_epi16(x, y)));
    }
    for (; j < outBytes; j += 32) {
        const uint32_t h = j / 32;
        const uint32_t count = std::min(outBytes - j, 32u);
        if (c.starts[2 * h] == kNoWindow) {
            ScaleBytesWhole(r0, r1, w, pairs, j, j + count, out);
            continue;
        }
        const __m512i x =
            StepAvx512<TwoWindows, Rows>(r0, r1, c, h, FirstLanes64(2 * count), up, down, shift);
        _mm256_mask_storeu_epi8(out + j, static_cast<__mmask32>(FirstLanes64(count)),
                                _mm512_cvtepi16_epi8(x));
    }
}

// The loop for the windows and the line's row weights.
template <bool TwoWindows>
auto PairsAvx512For(const WholeLine& w) {
    return w.down == 0                ? ScalePairsAvx512<TwoWindows, StepRows::kOne>
           : w.up == 1 && w.down == 1 ? ScalePairsAvx512<TwoWindows, StepRows::kSum>
                                      : ScalePairsAvx512<TwoWindows, StepRows::kWeigh>;
}

// The eight source bytes of a group as 64-bit lanes, picked from its window.
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512d PickEight(__m512i window, __m512i offsets) {
    return _mm512_cvtepi64_pd(
        _mm512_maskz_permutexvar_epi8(__mmask64{0x0101010101010101}, offsets, window));
}

}  // namespace

// Eight output bytes per step, their sources picked from a 64-byte window of each row.
S120_TARGET_AVX512 void ScaleBytes(const uint8_t* r0, const uint8_t* r1, uint32_t rowBytes,
                                   double fyValue, const ByteColumns& c, uint32_t outBytes,
                                   uint8_t* out) {
    const __m512d fyUp = _mm512_set1_pd(1.0 - fyValue);
    const __m512d fy = _mm512_set1_pd(fyValue);
    const bool twoRows = fyValue != 0.0;
    uint32_t j = 0;
    for (; j + 8 <= outBytes; j += 8) {
        const uint32_t start = c.windowStarts[j / 8];
        if (start == kNoWindow) {
            ScaleBytesPlain(r0, r1, fyValue, c, j, j + 8, out);
            continue;
        }
        const __mmask64 inRow = FirstLanes64(rowBytes - start);
        const __m512i left = _mm512_cvtepu8_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.windowOffsets + 2 * j)));
        const __m512i right = _mm512_cvtepu8_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.windowOffsets + 2 * j + 8)));
        const __m512d weightLeft = _mm512_loadu_pd(c.weightLeft + j);
        const __m512d weightRight = _mm512_loadu_pd(c.weightRight + j);
        const __m512i w0 = _mm512_maskz_loadu_epi8(inRow, r0 + start);
        __m512d v =
            _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(weightLeft, fyUp), PickEight(w0, left)),
                          _mm512_mul_pd(_mm512_mul_pd(weightRight, fyUp), PickEight(w0, right)));
        if (twoRows) {
            const __m512i w1 = _mm512_maskz_loadu_epi8(inRow, r1 + start);
            v = _mm512_add_pd(v, _mm512_mul_pd(_mm512_mul_pd(weightLeft, fy), PickEight(w1, left)));
            v = _mm512_add_pd(v,
                              _mm512_mul_pd(_mm512_mul_pd(weightRight, fy), PickEight(w1, right)));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j),
                         _mm256_cvtepi32_epi8(_mm512_cvttpd_epi32(v)));
    }
    ScaleBytesPlain(r0, r1, fyValue, c, j, outBytes, out);
}

S120_TARGET_AVX512 void ScaleSteps(const uint8_t* r0, const uint8_t* r1, const WholeLine& w,
                                   const PairColumns& pairs, const StepWindows& steps,
                                   uint32_t outBytes, uint8_t* out, bool twoWindows) {
    const auto scale = twoWindows ? PairsAvx512For<true>(w) : PairsAvx512For<false>(w);
    scale(r0, r1, w, pairs, steps, outBytes, out);
}

}  // namespace s120::avx512

#endif  // S120_HAVE_AVX512_PATH
