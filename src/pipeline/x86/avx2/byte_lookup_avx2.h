// The AVX2 form of a 256-entry byte table lookup, shared by the gamma step and the one-bit
// conversion: exactly table[x] in every lane.
#pragma once

#include <cstdint>

#include "pipeline/cpu_features.h"

#if defined(S120_HAVE_AVX2_PATH)

namespace s120 {

// The table as sixteen rows of sixteen bytes. Every row is looked up by the index's low four
// bits; the shuffle gives 0 where the index's top bit is set, so row h of the lower half OR-ed
// with row h of the upper half (looked up with the top bit flipped) is the row of the index's
// half. A tree of blends on bits 4, 5 and 6 then picks one of the eight: 16 shuffles and 19
// other operations for 32 bytes.
struct ByteLookupAvx2 {
    __m256i rows[16];

    S120_TARGET_AVX2 explicit ByteLookupAvx2(const uint8_t table[256]) {
        for (int h = 0; h < 16; ++h) {
            rows[h] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
        }
    }

    S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i operator()(__m256i x) const {
        Many<1>(&x);
        return x;
    }

    // N vectors in place. The rows do not fit in registers beside the lookup's values, so each
    // row is a load; a row read once serves all N vectors.
    template <int N>
    S120_TARGET_AVX2 S120_ALWAYS_INLINE void Many(__m256i x[N]) const {
        // Bits 6, 5 and 4 moved up to the top bit of each byte, which the blends test.
        __m256i flipped[N], bit6[N], bit5[N], bit4[N];
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            flipped[n] = _mm256_xor_si256(x[n], _mm256_set1_epi8(static_cast<char>(0x80)));
            bit6[n] = _mm256_add_epi8(x[n], x[n]);
            bit5[n] = _mm256_add_epi8(bit6[n], bit6[n]);
            bit4[n] = _mm256_add_epi8(bit5[n], bit5[n]);
        }
        // Rows h and h + 1 blended on bit 4, two such pairs on bit 5 into a quarter, the two
        // quarters on bit 6.
        __m256i pair[N], firstPair[N], quarter[2][N];
#pragma GCC unroll 4
        for (int h = 0; h < 8; h += 2) {
#pragma GCC unroll 2
            for (int k = h; k < h + 2; ++k) {
                const __m256i lower = rows[k], upper = rows[8 + k];
#pragma GCC unroll 8
                for (int n = 0; n < N; ++n) {
                    const __m256i row = _mm256_or_si256(_mm256_shuffle_epi8(lower, x[n]),
                                                        _mm256_shuffle_epi8(upper, flipped[n]));
                    pair[n] = k == h ? row : _mm256_blendv_epi8(pair[n], row, bit4[n]);
                }
            }
#pragma GCC unroll 8
            for (int n = 0; n < N; ++n) {
                if (h % 4 == 0)
                    firstPair[n] = pair[n];
                else
                    quarter[h / 4][n] = _mm256_blendv_epi8(firstPair[n], pair[n], bit5[n]);
            }
        }
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n)
            x[n] = _mm256_blendv_epi8(quarter[0][n], quarter[1][n], bit6[n]);
    }
};

}  // namespace s120

#endif  // S120_HAVE_AVX2_PATH
