// The AVX-512 form of a 256-entry byte table lookup, shared by the gamma step and the one-bit
// conversion (exactly table[x] in every lane), and small helpers of the byte loops.
#pragma once

#include <cstdint>

#include "pipeline/cpu_features.h"

#if defined(S120_HAVE_AVX512_PATH)

namespace s120 {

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

}  // namespace s120

#endif  // S120_HAVE_AVX512_PATH
