#include "pipeline/apply_gamma.h"

#include <cstddef>
#include <cstring>

#include "pipeline/x86/avx2/byte_lookup_avx2.h"
#include "pipeline/x86/avx512/byte_lookup_avx512.h"

namespace s120 {

GammaBytes::GammaBytes(const GammaLut& lut) {
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i)
            table[c][i] = static_cast<uint8_t>(lut.table[c][i] >> 8);
    }
    sameChannels =
        std::memcmp(table[0], table[1], 256) == 0 && std::memcmp(table[0], table[2], 256) == 0;
}

namespace {

void ColourLinesBase(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                     const GammaBytes& bytes) {
    const uint8_t* red = bytes.table[0];
    const uint8_t* green = bytes.table[1];
    const uint8_t* blue = bytes.table[2];
    const size_t unitBytes = size_t{lineBytes} / 3 * 3;
    for (uint32_t i = 0; i < lineCount; ++i) {
        uint8_t* p = lines + size_t{i} * lineBytes;
        uint8_t* const end = p + unitBytes;
        for (; end - p >= 12; p += 12) {
            const uint8_t a0 = red[p[0]], a1 = green[p[1]], a2 = blue[p[2]];
            const uint8_t b0 = red[p[3]], b1 = green[p[4]], b2 = blue[p[5]];
            const uint8_t c0 = red[p[6]], c1 = green[p[7]], c2 = blue[p[8]];
            const uint8_t d0 = red[p[9]], d1 = green[p[10]], d2 = blue[p[11]];
            p[0] = a0, p[1] = a1, p[2] = a2, p[3] = b0, p[4] = b1, p[5] = b2;
            p[6] = c0, p[7] = c1, p[8] = c2, p[9] = d0, p[10] = d1, p[11] = d2;
        }
        for (; p < end; p += 3) {
            p[0] = red[p[0]];
            p[1] = green[p[1]];
            p[2] = blue[p[2]];
        }
    }
}

void GreyBytesBase(uint8_t* bytes, size_t count, const uint8_t* table) {
    for (size_t k = 0; k < count; ++k)
        bytes[k] = table[bytes[k]];
}

#if defined(S120_HAVE_AVX2_PATH)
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

// Lines of 96 bytes or more in the steps above while they fit, then in steps of 96, the last
// step ending at the line's last whole unit (looked up first, as it may overlap the step
// before); shorter lines byte by byte.
S120_TARGET_AVX2 void ColourLinesAvx2(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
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
#endif

#if defined(S120_HAVE_AVX512_PATH)
// Lanes i of a 64-byte vector whose byte (phase + i) of the line belongs to `channel`.
constexpr uint64_t ChannelLanes(uint32_t phase, uint32_t channel) {
    uint64_t lanes = 0;
    for (uint32_t i = 0; i < 64; ++i)
        lanes |= uint64_t{(phase + i) % 3 == channel} << i;
    return lanes;
}
constexpr uint64_t kGreenLanes[3] = {ChannelLanes(0, 1), ChannelLanes(1, 1), ChannelLanes(2, 1)};
constexpr uint64_t kBlueLanes[3] = {ChannelLanes(0, 2), ChannelLanes(1, 2), ChannelLanes(2, 2)};

S120_TARGET_AVX512 void GreyBytesAvx512(uint8_t* bytes, size_t count, const uint8_t* table) {
    const ByteLookupAvx512 lookup(table);
    size_t k = 0;
    for (; k + 64 <= count; k += 64)
        _mm512_storeu_si512(bytes + k, lookup(_mm512_loadu_si512(bytes + k)));
    const __mmask64 rest = FirstLanes64(static_cast<uint32_t>(count - k));
    _mm512_mask_storeu_epi8(bytes + k, rest, lookup(_mm512_maskz_loadu_epi8(rest, bytes + k)));
}

// Colour lines shorter than 192 bytes: all three lookups for every lane, then the lanes of each
// channel picked by masks that follow the phase of the vector's first byte.
S120_TARGET_AVX512 void ColourLineShortAvx512(uint8_t* p, uint32_t unitBytes,
                                              const ByteLookupAvx512& red,
                                              const ByteLookupAvx512& green,
                                              const ByteLookupAvx512& blue) {
    uint32_t j = 0;
    uint32_t phase = 0;
    for (; j + 64 <= unitBytes; j += 64, phase = (phase + 1) % 3) {
        const __m512i x = _mm512_loadu_si512(p + j);
        const __m512i rg = _mm512_mask_blend_epi8(kGreenLanes[phase], red(x), green(x));
        _mm512_storeu_si512(p + j, _mm512_mask_blend_epi8(kBlueLanes[phase], rg, blue(x)));
    }
    const __mmask64 rest = FirstLanes64(unitBytes - j);
    const __m512i x = _mm512_maskz_loadu_epi8(rest, p + j);
    const __m512i rg = _mm512_mask_blend_epi8(kGreenLanes[phase], red(x), green(x));
    _mm512_mask_storeu_epi8(p + j, rest, _mm512_mask_blend_epi8(kBlueLanes[phase], rg, blue(x)));
}

// 192 bytes from a multiple of three in the line as three vectors, the way of ColourLookupAvx2:
// lane i of the first holds channel i % 3, of the second (i + 1) % 3, of the third (i + 2) % 3.
// Each channel's bytes gathered into one vector go through its table once.
struct ColourLookupAvx512 {
    ByteLookupAvx512 red, green, blue;

    S120_TARGET_AVX512 explicit ColourLookupAvx512(const GammaBytes& bytes)
        : red(bytes.table[0]), green(bytes.table[1]), blue(bytes.table[2]) {}

    // The lanes of `a` where i % 3 is 0, of `b` where it is 1, of `c` where it is 2.
    S120_TARGET_AVX512 S120_ALWAYS_INLINE static __m512i Pick(__m512i a, __m512i b, __m512i c) {
        return _mm512_mask_blend_epi8(kBlueLanes[0], _mm512_mask_blend_epi8(kGreenLanes[0], a, b),
                                      c);
    }

    S120_TARGET_AVX512 S120_ALWAYS_INLINE void operator()(const uint8_t* p, __m512i out[3]) const {
        const __m512i a = _mm512_loadu_si512(p);
        const __m512i b = _mm512_loadu_si512(p + 64);
        const __m512i c = _mm512_loadu_si512(p + 128);
        const __m512i r = red(Pick(a, c, b));
        const __m512i g = green(Pick(b, a, c));
        const __m512i bl = blue(Pick(c, b, a));
        out[0] = Pick(r, g, bl);
        out[1] = Pick(g, bl, r);
        out[2] = Pick(bl, r, g);
    }
};

S120_TARGET_AVX512 S120_ALWAYS_INLINE void Store192(uint8_t* p, const __m512i v[3]) {
    _mm512_storeu_si512(p, v[0]);
    _mm512_storeu_si512(p + 64, v[1]);
    _mm512_storeu_si512(p + 128, v[2]);
}

// Lines of 192 bytes or more in steps of 192, the last step ending at the line's last whole unit
// (looked up first, as it may overlap the step before).
S120_TARGET_AVX512 void ColourLinesAvx512(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                          const GammaBytes& bytes) {
    const uint32_t unitBytes = lineBytes / 3 * 3;
    if (bytes.sameChannels) {
        for (uint32_t line = 0; line < lineCount; ++line)
            GreyBytesAvx512(lines + size_t{line} * lineBytes, unitBytes, bytes.table[0]);
        return;
    }
    const ColourLookupAvx512 lookup(bytes);
    for (uint32_t line = 0; line < lineCount; ++line) {
        uint8_t* p = lines + size_t{line} * lineBytes;
        if (unitBytes < 192) {
            ColourLineShortAvx512(p, unitBytes, lookup.red, lookup.green, lookup.blue);
            continue;
        }
        __m512i last[3];
        lookup(p + unitBytes - 192, last);
        for (uint32_t j = 0; j + 192 < unitBytes; j += 192) {
            __m512i v[3];
            lookup(p + j, v);
            Store192(p + j, v);
        }
        Store192(p + unitBytes - 192, last);
    }
}
#endif

}  // namespace

void ApplyGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                uint8_t greyChannel, const GammaLut& lut, VectorLevel level) {
    ApplyGamma(lines, lineCount, lineBytes, colour, greyChannel, GammaBytes(lut), level);
}

void ApplyGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                uint8_t greyChannel, const GammaBytes& bytes, VectorLevel level) {
    level = UsableVectorLevel(level);
    if (colour) {
#if defined(S120_HAVE_AVX512_PATH)
        if (level >= VectorLevel::kAvx512)
            return ColourLinesAvx512(lines, lineCount, lineBytes, bytes);
#endif
#if defined(S120_HAVE_AVX2_PATH)
        if (level >= VectorLevel::kAvx2)
            return ColourLinesAvx2(lines, lineCount, lineBytes, bytes);
#endif
        return ColourLinesBase(lines, lineCount, lineBytes, bytes);
    }
    const uint8_t* table = bytes.table[GreyGammaChannel(greyChannel)];
    const size_t count = size_t{lineCount} * lineBytes;
#if defined(S120_HAVE_AVX512_PATH)
    if (level >= VectorLevel::kAvx512)
        return GreyBytesAvx512(lines, count, table);
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level >= VectorLevel::kAvx2)
        return GreyBytesAvx2(lines, count, ByteLookupAvx2(table), table);
#endif
    GreyBytesBase(lines, count, table);
}

}  // namespace s120
