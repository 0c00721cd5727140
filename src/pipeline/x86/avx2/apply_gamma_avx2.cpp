// The gamma step in 32-byte steps (AVX2), beside a share of scalar lookups.
#include "pipeline/x86/avx2/loops_avx2.h"

#include <cstring>

#include "pipeline/apply_gamma_internal.h"
#include "pipeline/x86/avx2/byte_lookup_avx2.h"

#if defined(S120_HAVE_AVX2_PATH)

namespace s120::avx2 {

namespace {

// Eight bytes by scalar loads, byte i of the word through tables[(kFirst + i) % 3]. The vector
// lookup is bound on the shuffle and blend ports, this form on the load and integer ports, so
// the loops below give it a share of each step and the two run side by side.
template <int kFirst>
S120_ALWAYS_INLINE void Lookup8(uint8_t* p, const uint8_t* const tables[3]) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t out = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        out |= uint64_t{tables[(kFirst + i) % 3][(w >> (8 * i)) & 0xFF]} << (8 * i);
    std::memcpy(p, &out, 8);
}

// Grey steps: two vectors and 16 bytes by scalar loads (the fastest share measured).
constexpr size_t kGreyVectorBytes = 64;
constexpr size_t kGreyScalarBytes = 16;

// Whole vectors; the last one ends at the end and overlaps the one before, so it is looked up
// before anything is stored.
S120_TARGET_AVX2 void GreyBytesAvx2(uint8_t* bytes, size_t count, const ByteLookupAvx2& lookup,
                                    const uint8_t* table) {
    if (count < 32)
        return GreyBytesBase(bytes, count, table);
    const uint8_t* const tables[3] = {table, table, table};
    __m256i* const last = reinterpret_cast<__m256i*>(bytes + count - 32);
    const __m256i lastBytes = lookup(_mm256_loadu_si256(last));
    size_t k = 0;
    for (; k + kGreyVectorBytes + kGreyScalarBytes <= count;
         k += kGreyVectorBytes + kGreyScalarBytes) {
        __m256i* p = reinterpret_cast<__m256i*>(bytes + k);
        __m256i v[kGreyVectorBytes / 32];
#pragma GCC unroll 8
        for (size_t j = 0; j < kGreyVectorBytes / 32; ++j)
            v[j] = _mm256_loadu_si256(p + j);
        lookup.Many<kGreyVectorBytes / 32>(v);
#pragma GCC unroll 8
        for (size_t j = 0; j < kGreyVectorBytes / 32; ++j)
            _mm256_storeu_si256(p + j, v[j]);
#pragma GCC unroll 8
        for (size_t j = kGreyVectorBytes; j < kGreyVectorBytes + kGreyScalarBytes; j += 8)
            Lookup8<0>(bytes + k + j, tables);
    }
    for (; k + 32 < count; k += 32) {
        __m256i* p = reinterpret_cast<__m256i*>(bytes + k);
        _mm256_storeu_si256(p, lookup(_mm256_loadu_si256(p)));
    }
    _mm256_storeu_si256(last, lastBytes);
}

// 96 bytes from a multiple of three in the line as three vectors: lane i of the first holds
// channel i % 3, of the second (i + 2) % 3, of the third (i + 1) % 3, so every lane has each
// channel once. Two blends per channel gather its bytes into one vector, which goes through
// the channel's table; the same blends put the bytes back.
struct ColourLookupAvx2 {
    ByteLookupAvx2 red, green, blue;
    __m256i second, third;  // lanes i with i % 3 == 1, and with i % 3 == 2

    S120_TARGET_AVX2 explicit ColourLookupAvx2(const GammaBytes& bytes)
        : red(bytes.table[0]), green(bytes.table[1]), blue(bytes.table[2]) {
        alignas(32) uint8_t lanes[2][32];
        for (int i = 0; i < 32; ++i) {
            lanes[0][i] = i % 3 == 1 ? 0xFF : 0;
            lanes[1][i] = i % 3 == 2 ? 0xFF : 0;
        }
        second = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[0]));
        third = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[1]));
    }

    // The lanes of `a` where i % 3 is 0, of `b` where it is 1, of `c` where it is 2.
    S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Pick(__m256i a, __m256i b, __m256i c) const {
        return _mm256_blendv_epi8(_mm256_blendv_epi8(a, b, second), c, third);
    }

    // N steps of 96 bytes from p; out[3 * n + k] is vector k of step n.
    template <int N>
    S120_TARGET_AVX2 S120_ALWAYS_INLINE void Steps(const uint8_t* p, __m256i out[]) const {
        __m256i r[N], g[N], bl[N];
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            const __m256i* v = reinterpret_cast<const __m256i*>(p + 96 * n);
            const __m256i a = _mm256_loadu_si256(v);
            const __m256i b = _mm256_loadu_si256(v + 1);
            const __m256i c = _mm256_loadu_si256(v + 2);
            r[n] = Pick(a, b, c);
            g[n] = Pick(c, a, b);
            bl[n] = Pick(b, c, a);
        }
        red.Many<N>(r);
        green.Many<N>(g);
        blue.Many<N>(bl);
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            out[3 * n] = Pick(r[n], g[n], bl[n]);
            out[3 * n + 1] = Pick(bl[n], r[n], g[n]);
            out[3 * n + 2] = Pick(g[n], bl[n], r[n]);
        }
    }
    S120_TARGET_AVX2 S120_ALWAYS_INLINE void operator()(const uint8_t* p, __m256i out[3]) const {
        Steps<1>(p, out);
    }
};

// Colour steps: two steps of 96 bytes and 24 bytes by scalar loads (the fastest share
// measured); both multiples of three, so every step starts on a unit.
constexpr size_t kColourVectorBytes = 192;
constexpr size_t kColourScalarBytes = 24;

// (The stores written out: at -O2 GCC keeps a loop over them, and the vectors in memory.)
S120_TARGET_AVX2 S120_ALWAYS_INLINE void Store96(uint8_t* p, const __m256i v[3]) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p) + 1, v[1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p) + 2, v[2]);
}

}  // namespace

// Lines of 96 bytes or more in the steps above while they fit, then in steps of 96, the last
// step ending at the line's last whole unit (looked up first, as it may overlap the step
// before); shorter lines byte by byte.
S120_TARGET_AVX2 void GammaColour(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                  const GammaBytes& bytes) {
    const size_t unitBytes = size_t{lineBytes} / 3 * 3;
    if (bytes.sameChannels) {
        const ByteLookupAvx2 lookup(bytes.table[0]);
        for (uint32_t line = 0; line < lineCount; ++line)
            GreyBytesAvx2(lines + size_t{line} * lineBytes, unitBytes, lookup, bytes.table[0]);
        return;
    }
    if (unitBytes < 96)
        return ColourLinesBase(lines, lineCount, lineBytes, bytes);
    const ColourLookupAvx2 lookup(bytes);
    const uint8_t* const tables[3] = {bytes.table[0], bytes.table[1], bytes.table[2]};
    for (uint32_t line = 0; line < lineCount; ++line) {
        uint8_t* p = lines + size_t{line} * lineBytes;
        __m256i last[3];
        lookup(p + unitBytes - 96, last);
        size_t j = 0;
        for (; j + kColourVectorBytes + kColourScalarBytes <= unitBytes;
             j += kColourVectorBytes + kColourScalarBytes) {
            __m256i v[kColourVectorBytes / 32];
            lookup.Steps<kColourVectorBytes / 96>(p + j, v);
#pragma GCC unroll 8
            for (size_t k = 0; k < kColourVectorBytes / 96; ++k)
                Store96(p + j + 96 * k, v + 3 * k);
#pragma GCC unroll 8
            for (size_t u = j + kColourVectorBytes; u < j + kColourVectorBytes + kColourScalarBytes;
                 u += 24) {
                Lookup8<0>(p + u, tables);
                Lookup8<2>(p + u + 8, tables);
                Lookup8<1>(p + u + 16, tables);
            }
        }
        for (; j + 96 < unitBytes; j += 96) {
            __m256i v[3];
            lookup(p + j, v);
            Store96(p + j, v);
        }
        Store96(p + unitBytes - 96, last);
    }
}

S120_TARGET_AVX2 void GammaGrey(uint8_t* bytes, size_t count, const uint8_t* table) {
    GreyBytesAvx2(bytes, count, ByteLookupAvx2(table), table);
}

namespace {

// Eight 16-bit samples (as dwords) through the tables at `offsets` (entry offsets of each lane's
// table). One gather reads entries i and i + 1 of a table as one dword; i stops at 254 so the
// gather stays inside the tables, and above the last entry (i = 255) both levels are the upper
// word, entry 255. The level between the two entries, lo × (256 − f) + hi × f over 256, is
// lo + (hi − lo) × f / 256 rounded down, as lo × 256 is a whole multiple of 256.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i WideLevels(__m256i samples, __m256i offsets,
                                                       const uint16_t* tables) {
    const __m256i i = _mm256_srli_epi32(samples, 8);
    const __m256i f = _mm256_and_si256(samples, _mm256_set1_epi32(0xFF));
    const __m256i below = _mm256_set1_epi32(254);
    const __m256i index = _mm256_add_epi32(_mm256_min_epu32(i, below), offsets);
    const __m256i pair =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(tables), index, sizeof(uint16_t));
    const __m256i hi = _mm256_srli_epi32(pair, 16);
    const __m256i lo = _mm256_blendv_epi8(_mm256_and_si256(pair, _mm256_set1_epi32(0xFFFF)), hi,
                                          _mm256_cmpgt_epi32(i, below));
    return _mm256_add_epi32(lo,
                            _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(hi, lo), f), 8));
}

}  // namespace

// Sixteen samples per step, as two gathers of eight. For colour the lanes' tables follow the
// line's channels: a step starting at sample k has its first eight samples from channel k % 3 on
// and its second eight from (k + 8) % 3 = (k + 2) % 3 on, and the next step starts one channel
// further.
S120_TARGET_AVX2 uint32_t GammaWide(uint8_t* line, uint32_t samples, const uint16_t* tables,
                                    bool colour, uint32_t channel) {
    __m256i phase[3];
    for (uint32_t p = 0; p < 3; ++p) {
        alignas(32) int32_t lanes[8];
        for (uint32_t j = 0; j < 8; ++j)
            lanes[j] = static_cast<int32_t>(256 * (colour ? (p + j) % 3 : channel));
        phase[p] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    }
    uint32_t k = 0;
    uint32_t p = 0;  // k % 3
    for (; k + 16 <= samples; k += 16, p = p == 2 ? 0 : p + 1) {
        __m256i* at = reinterpret_cast<__m256i*>(line + 2 * size_t{k});
        const __m256i raw = _mm256_loadu_si256(at);
        const __m256i first =
            WideLevels(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(raw)), phase[p], tables);
        const __m256i second = WideLevels(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(raw, 1)),
                                          phase[p == 0 ? 2 : p - 1], tables);
        // The packing takes the halves' lanes in turn; the permute puts them back in order.
        _mm256_storeu_si256(at, _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8));
    }
    return k;
}

}  // namespace s120::avx2

#endif  // S120_HAVE_AVX2_PATH
