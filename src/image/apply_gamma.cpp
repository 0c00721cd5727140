/*
 * Maps the bytes of finished lines through 8-bit tables, in place. GammaBytes first cuts the
 * lookup tables down to bytes, kept both per channel and as one array of words for the AVX2
 * gather. ApplyGamma then chooses a loop by colour or grey and by vector level; the choice of
 * level does not change the result. Colour loops derive the channel from a byte's place in its
 * line and so restart at red on each line, while grey loops treat all lines as one run.
 */
#include "image/apply_gamma.h"

#include <cstddef>

#include "image/byte_lookup.h"

namespace s120 {

GammaBytes::GammaBytes(const GammaLut& lut) {
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i) {
            // The low eight bits are dropped, not rounded: 0x80FF becomes 0x80.
            table[c][i] = static_cast<uint8_t>(lut.table[c][i] >> 8);
            // The gather loads 32-bit elements, hence the widened copy; green's entry for byte 10
            // is word 266.
            words[256 * c + i] = table[c][i];
        }
    }
}

namespace {

void ColourLinesBase(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                     const GammaBytes& bytes) {
    const uint8_t* red = bytes.table[0];
    const uint8_t* green = bytes.table[1];
    const uint8_t* blue = bytes.table[2];
    // Bytes after the last whole three-byte unit stay unchanged: a line of 100 bytes is mapped up
    // to byte 99.
    const size_t unitBytes = size_t{lineBytes} / 3 * 3;
    for (uint32_t i = 0; i < lineCount; ++i) {
        uint8_t* p = lines + size_t{i} * lineBytes;
        uint8_t* const end = p + unitBytes;
        // Four pixels a round; comparing the distance to the end avoids forming a pointer past the
        // buffer.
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
S120_TARGET_AVX2 void GreyBytesAvx2(uint8_t* bytes, size_t count, const uint8_t* table) {
    const ByteLookupAvx2 lookup(table);
    size_t k = 0;
    for (; k + 32 <= count; k += 32) {
        __m256i* p = reinterpret_cast<__m256i*>(bytes + k);
        _mm256_storeu_si256(p, lookup(_mm256_loadu_si256(p)));
    }
    // The scalar loop takes the last 0 to 31 bytes.
    GreyBytesBase(bytes + k, count - k, table);
}

// Colour through one 768-entry table of 32-bit words (channel × 256 + byte), gathered eight at
// a time; the channel of a byte follows from its offset in the line.
S120_TARGET_AVX2 void ColourLinesAvx2(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                      const GammaBytes& bytes) {
    const int32_t* words = bytes.words;
    // Channel offsets of 32 consecutive bytes that start at phase 0, 1 or 2.
    alignas(32) int32_t phaseOffsets[3][32];
    for (int p = 0; p < 3; ++p) {
        // For phase 2 the offsets run 512, 0, 256, 512 and so on: blue first, then red and green.
        for (int i = 0; i < 32; ++i)
            phaseOffsets[p][i] = 256 * ((p + i) % 3);
    }
    const size_t unitBytes = size_t{lineBytes} / 3 * 3;
    for (uint32_t line = 0; line < lineCount; ++line) {
        uint8_t* p = lines + size_t{line} * lineBytes;
        size_t j = 0;
        uint32_t phase = 0;
        // 32 % 3 is 2, so the phase of successive vectors runs 0, 2, 1 and then repeats.
        for (; j + 32 <= unitBytes; j += 32, phase = (phase + 2) % 3) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j));
            const int32_t* offsets = phaseOffsets[phase];
            __m256i quarter[4];
            for (int q = 0; q < 4; ++q) {
                const __m128i part =
                    q < 2 ? _mm256_castsi256_si128(x) : _mm256_extracti128_si256(x, 1);
                // Quarter q covers bytes 8q to 8q + 7; the shift brings the upper eight bytes of a
                // half down to where the widening reads them.
                const __m256i index = _mm256_add_epi32(
                    _mm256_cvtepu8_epi32(q % 2 == 0 ? part : _mm_srli_si128(part, 8)),
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets + 8 * q)));
                quarter[q] = _mm256_i32gather_epi32(words, index, 4);
            }
            // Packing works within 128-bit halves; the last permute puts the bytes in order.
            const __m256i w01 = _mm256_packus_epi32(quarter[0], quarter[1]);
            // The words are at most 255, so the saturation in these packs never alters a value.
            const __m256i w23 = _mm256_packus_epi32(quarter[2], quarter[3]);
            // The 32-bit groups of b now hold bytes 0-3, 8-11, 16-19, 24-27, then 4-7, 12-15,
            // 20-23, 28-31, which is why the permute takes 0, 4, 1, 5 and so on.
            const __m256i b = _mm256_packus_epi16(w01, w23);
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(p + j),
                _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
        }
        for (; j < unitBytes; ++j)
            p[j] = bytes.table[j % 3][p[j]];
    }
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
// Lanes i of a 64-byte vector whose byte (phase + i) of the line belongs to `channel`.
constexpr uint64_t ChannelLanes(uint32_t phase, uint32_t channel) {
    uint64_t lanes = 0;
    // At phase 0 green gets bits 1, 4, 7 and so on; at phase 1 the vector starts on a green byte,
    // so bits 0, 3, 6.
    for (uint32_t i = 0; i < 64; ++i)
        lanes |= uint64_t{(phase + i) % 3 == channel} << i;
    return lanes;
}
// Indexed by phase. Red needs no masks, because it is what remains after green and blue are
// blended in.
constexpr uint64_t kGreenLanes[3] = {ChannelLanes(0, 1), ChannelLanes(1, 1), ChannelLanes(2, 1)};
constexpr uint64_t kBlueLanes[3] = {ChannelLanes(0, 2), ChannelLanes(1, 2), ChannelLanes(2, 2)};

S120_TARGET_AVX512 void GreyBytesAvx512(uint8_t* bytes, size_t count, const uint8_t* table) {
    const ByteLookupAvx512 lookup(table);
    size_t k = 0;
    for (; k + 64 <= count; k += 64)
        _mm512_storeu_si512(bytes + k, lookup(_mm512_loadu_si512(bytes + k)));
    // Covers the last 0 to 63 bytes. Masked-out lanes are not touched in memory, so nothing beyond
    // the count is read or written.
    const __mmask64 rest = FirstLanes64(static_cast<uint32_t>(count - k));
    _mm512_mask_storeu_epi8(bytes + k, rest, lookup(_mm512_maskz_loadu_epi8(rest, bytes + k)));
}

// Colour: all three lookups for every lane, then the lanes of each channel picked by masks that
// follow the phase of the vector's first byte.
S120_TARGET_AVX512 void ColourLinesAvx512(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                          const GammaBytes& bytes) {
    const ByteLookupAvx512 red(bytes.table[0]), green(bytes.table[1]), blue(bytes.table[2]);
    const uint32_t unitBytes = lineBytes / 3 * 3;
    for (uint32_t line = 0; line < lineCount; ++line) {
        uint8_t* p = lines + size_t{line} * lineBytes;
        uint32_t j = 0;
        uint32_t phase = 0;
        // 64 % 3 is 1, so the phase moves on by one for each full vector.
        for (; j + 64 <= unitBytes; j += 64, phase = (phase + 1) % 3) {
            const __m512i x = _mm512_loadu_si512(p + j);
            const __m512i rg = _mm512_mask_blend_epi8(kGreenLanes[phase], red(x), green(x));
            _mm512_storeu_si512(p + j, _mm512_mask_blend_epi8(kBlueLanes[phase], rg, blue(x)));
        }
        // For a line of 100 bytes one full vector leaves 99 - 64 = 35 lanes at phase 1; byte 99
        // lies outside the mask and keeps its value.
        const __mmask64 rest = FirstLanes64(unitBytes - j);
        const __m512i x = _mm512_maskz_loadu_epi8(rest, p + j);
        const __m512i rg = _mm512_mask_blend_epi8(kGreenLanes[phase], red(x), green(x));
        _mm512_mask_storeu_epi8(p + j, rest,
                                _mm512_mask_blend_epi8(kBlueLanes[phase], rg, blue(x)));
    }
}
#endif

}  // namespace

// Builds the byte tables anew on each call; a caller with many blocks can build GammaBytes once
// and use the other overload.
void ApplyGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                uint8_t greyChannel, const GammaLut& lut, VectorLevel level) {
    ApplyGamma(lines, lineCount, lineBytes, colour, greyChannel, GammaBytes(lut), level);
}

void ApplyGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                uint8_t greyChannel, const GammaBytes& bytes, VectorLevel level) {
    // Has to come before the branches: the vector loops use instructions that a processor without
    // them cannot execute.
    level = UsableVectorLevel(level);
    if (colour) {
#if defined(S120_HAVE_AVX512_PATH)
        if (level >= VectorLevel::kAvx512)
            return ColourLinesAvx512(lines, lineCount, lineBytes, bytes);
#endif
#if defined(S120_HAVE_AVX2_PATH)
        // With >= a level whose own loop is not compiled in falls through to the next lower one,
        // down to the scalar loop.
        if (level >= VectorLevel::kAvx2)
            return ColourLinesAvx2(lines, lineCount, lineBytes, bytes);
#endif
        return ColourLinesBase(lines, lineCount, lineBytes, bytes);
    }
    const uint8_t* table = bytes.table[GreyGammaChannel(greyChannel)];
    // Widened before the multiplication, so a block above 4 GiB does not wrap. The lines must lie
    // one after another without gaps.
    const size_t count = size_t{lineCount} * lineBytes;
#if defined(S120_HAVE_AVX512_PATH)
    if (level >= VectorLevel::kAvx512)
        return GreyBytesAvx512(lines, count, table);
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level >= VectorLevel::kAvx2)
        return GreyBytesAvx2(lines, count, table);
#endif
    GreyBytesBase(lines, count, table);
}

}  // namespace s120
