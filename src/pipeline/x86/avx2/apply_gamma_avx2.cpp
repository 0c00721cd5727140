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

}  // namespace s120::avx2

#endif  // S120_HAVE_AVX2_PATH
