// The gamma step in 64-byte steps (AVX-512), in the way of the AVX2 loops
// (x86/avx2/apply_gamma_avx2.cpp) with lookups by byte permutes.
#include "pipeline/x86/avx512/loops_avx512.h"

#include "pipeline/apply_gamma.h"
#include "pipeline/x86/avx512/byte_lookup_avx512.h"

#if defined(S120_HAVE_AVX512_PATH)

namespace s120::avx512 {

namespace {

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

}  // namespace

// Lines of 192 bytes or more in steps of 192, the last step ending at the line's last whole unit
// (looked up first, as it may overlap the step before).
S120_TARGET_AVX512 void GammaColour(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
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

S120_TARGET_AVX512 void GammaGrey(uint8_t* bytes, size_t count, const uint8_t* table) {
    GreyBytesAvx512(bytes, count, table);
}

}  // namespace s120::avx512

#endif  // S120_HAVE_AVX512_PATH
