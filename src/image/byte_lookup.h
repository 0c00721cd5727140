// Vector forms of a 256-entry byte table lookup, shared by the gamma step and the one-bit
// conversion, and small helpers of the byte loops. Each lookup gives exactly table[x] in every
// lane.
#pragma once

#include <cstdint>

#include "image/cpu_features.h"

namespace s120 {

#if defined(S120_HAVE_AVX2_PATH)
// The table as sixteen rows of sixteen bytes, each row XOR-ed with the one before it within
// its half (rows 0..7 and 8..15): a lane whose index lies in row h of its half collects the
// XOR of rows 0..h, which is row h itself, because the shuffle gives 0 for every later row
// (its index then has the sign bit set).
struct ByteLookupAvx2 {
    __m256i rows[16];

    S120_TARGET_AVX2 explicit ByteLookupAvx2(const uint8_t table[256]) {
        for (int h = 0; h < 16; ++h) {
            const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h));
            __m128i delta = row;
            if (h % 8 != 0) {
                delta = _mm_xor_si128(
                    row, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * (h - 1))));
            }
            rows[h] = _mm256_broadcastsi128_si256(delta);
        }
    }

    S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i operator()(__m256i x) const {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i step = _mm256_set1_epi8(16);
        const __m256i high = _mm256_set1_epi8(static_cast<char>(0x80));
        // Lower half: indices of the upper half become all ones, so every row skips them.
        __m256i lo = _mm256_or_si256(x, _mm256_cmpgt_epi8(zero, x));
        const __m256i flipped = _mm256_xor_si256(x, high);
        __m256i hi = _mm256_or_si256(flipped, _mm256_cmpgt_epi8(zero, flipped));
        __m256i a = _mm256_shuffle_epi8(rows[0], lo);
        __m256i b = _mm256_shuffle_epi8(rows[8], hi);
        for (int h = 1; h < 8; ++h) {
            lo = _mm256_sub_epi8(lo, step);
            hi = _mm256_sub_epi8(hi, step);
            a = _mm256_xor_si256(a, _mm256_shuffle_epi8(rows[h], lo));
            b = _mm256_xor_si256(b, _mm256_shuffle_epi8(rows[8 + h], hi));
        }
        return _mm256_or_si256(a, b);
    }
};
#endif

#if defined(S120_HAVE_AVX512_PATH)
// The table in four registers; two two-register byte permutes cover the lower and the upper
// 128 entries and the index's top bit picks one of them.
struct ByteLookupAvx512 {
    __m512i t0, t1, t2, t3;

    S120_TARGET_AVX512 explicit ByteLookupAvx512(const uint8_t table[256])
        : t0(_mm512_loadu_si512(table)),
          t1(_mm512_loadu_si512(table + 64)),
          t2(_mm512_loadu_si512(table + 128)),
          t3(_mm512_loadu_si512(table + 192)) {}

    S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i operator()(__m512i x) const {
        const __m512i lower = _mm512_permutex2var_epi8(t0, x, t1);
        const __m512i upper = _mm512_permutex2var_epi8(t2, x, t3);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lower, upper);
    }
};

// Lane i takes lane index[i] of x. (The all-lanes form of the intrinsic trips a false
// uninitialised-value warning of the compiler.)
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i PermuteBytes(__m512i index, __m512i x) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, x);
}

// Lanes [0, n) of a 64-byte vector, n at most 64.
S120_TARGET_AVX512 S120_ALWAYS_INLINE __mmask64 FirstLanes64(uint32_t n) {
    return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}
#endif

}  // namespace s120
