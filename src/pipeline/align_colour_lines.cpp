#include "pipeline/align_colour_lines.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/x86/avx512/byte_lookup_avx512.h"

namespace s120 {

namespace {

// Output byte j takes channel (j / sampleBytes) mod 3 of its pixel: from the red, green or
// blue row. The vector loops pick whole registers of bytes by the channel pattern, which
// repeats every three samples.
template <uint32_t SampleBytes>
void CombineBase(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                 uint32_t first, uint32_t bytes) {
    for (uint32_t j = first; j < bytes; ++j) {
        const uint32_t channel = j / SampleBytes % 3;
        out[j] = channel == 0 ? red[j] : channel == 1 ? green[j] : blue[j];
    }
}

// Per byte position modulo the pattern's period (3 × sampleBytes), and 64 bytes on, whether it
// belongs to the green or the blue channel.
struct ChannelPattern {
    uint32_t period;
    alignas(64) uint8_t green[6 + 64];
    alignas(64) uint8_t blue[6 + 64];

    constexpr explicit ChannelPattern(uint32_t sampleBytes)
        : period(3 * sampleBytes), green(), blue() {
        for (uint32_t k = 0; k < 6 + 64; ++k) {
            const uint32_t channel = k % period / sampleBytes;
            green[k] = channel == 1 ? 0xFF : 0;
            blue[k] = channel == 2 ? 0xFF : 0;
        }
    }
};

constexpr ChannelPattern kEightBitPattern(1);
constexpr ChannelPattern kSixteenBitPattern(2);

#if defined(__SSE2__)
inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 16 bytes at j, green and blue where their lanes say, red elsewhere.
inline void Combine16(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                      uint32_t j, __m128i g, __m128i b) {
    const __m128i r = _mm_andnot_si128(_mm_or_si128(g, b), Load16(red + j));
    const __m128i v = _mm_or_si128(
        r, _mm_or_si128(_mm_and_si128(g, Load16(green + j)), _mm_and_si128(b, Load16(blue + j))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
}

// Both periods divide 48 bytes: three registers per step, each with its own phase of the
// pattern, then single registers.
uint32_t CombineSse2(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                     uint32_t bytes, const ChannelPattern& pattern) {
    __m128i g[3], b[3];
    for (uint32_t k = 0; k < 3; ++k) {
        g[k] = Load16(pattern.green + 16 * k % pattern.period);
        b[k] = Load16(pattern.blue + 16 * k % pattern.period);
    }
    uint32_t j = 0;
    for (; j + 48 <= bytes; j += 48) {
        Combine16(out, red, green, blue, j, g[0], b[0]);
        Combine16(out, red, green, blue, j + 16, g[1], b[1]);
        Combine16(out, red, green, blue, j + 32, g[2], b[2]);
    }
    for (uint32_t k = 0; j + 16 <= bytes; j += 16, ++k)
        Combine16(out, red, green, blue, j, g[k], b[k]);
    return j;
}
#endif

#if defined(S120_HAVE_AVX2_PATH)
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE void Combine32(uint8_t* out, const uint8_t* red,
                                                   const uint8_t* green, const uint8_t* blue,
                                                   uint32_t j, __m256i g, __m256i b) {
    __m256i v = Load32(red + j);
    v = _mm256_blendv_epi8(v, Load32(green + j), g);
    v = _mm256_blendv_epi8(v, Load32(blue + j), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), v);
}

// Both periods divide 96 bytes: three registers per step, each with its own phase of the
// pattern, then single registers.
S120_TARGET_AVX2 uint32_t CombineAvx2(uint8_t* out, const uint8_t* red, const uint8_t* green,
                                      const uint8_t* blue, uint32_t bytes,
                                      const ChannelPattern& pattern) {
    __m256i g[3], b[3];
    for (uint32_t k = 0; k < 3; ++k) {
        g[k] = Load32(pattern.green + 32 * k % pattern.period);
        b[k] = Load32(pattern.blue + 32 * k % pattern.period);
    }
    uint32_t j = 0;
    for (; j + 96 <= bytes; j += 96) {
        Combine32(out, red, green, blue, j, g[0], b[0]);
        Combine32(out, red, green, blue, j + 32, g[1], b[1]);
        Combine32(out, red, green, blue, j + 64, g[2], b[2]);
    }
    for (uint32_t k = 0; j + 32 <= bytes; j += 32, ++k)
        Combine32(out, red, green, blue, j, g[k], b[k]);
    return j;
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
// The 64 bytes from j (only `lanes` of them), green and blue where their masks say.
S120_TARGET_AVX512 S120_ALWAYS_INLINE void Combine64(uint8_t* out, const uint8_t* red,
                                                     const uint8_t* green, const uint8_t* blue,
                                                     uint32_t j, __mmask64 g, __mmask64 b,
                                                     __mmask64 lanes = ~__mmask64{0}) {
    __m512i v = _mm512_maskz_loadu_epi8(lanes, red + j);
    v = _mm512_mask_loadu_epi8(v, lanes & g, green + j);
    v = _mm512_mask_loadu_epi8(v, lanes & b, blue + j);
    _mm512_mask_storeu_epi8(out + j, lanes, v);
}

// Both periods divide 192 bytes: three registers per step, each with its own phase of the
// pattern, then single registers and a masked last one.
S120_TARGET_AVX512 uint32_t CombineAvx512(uint8_t* out, const uint8_t* red, const uint8_t* green,
                                          const uint8_t* blue, uint32_t bytes,
                                          const ChannelPattern& pattern) {
    __mmask64 g[3], b[3];
    for (uint32_t k = 0; k < 3; ++k) {
        g[k] = _mm512_movepi8_mask(_mm512_loadu_si512(pattern.green + 64 * k % pattern.period));
        b[k] = _mm512_movepi8_mask(_mm512_loadu_si512(pattern.blue + 64 * k % pattern.period));
    }
    uint32_t j = 0;
    for (; j + 192 <= bytes; j += 192) {
        Combine64(out, red, green, blue, j, g[0], b[0]);
        Combine64(out, red, green, blue, j + 64, g[1], b[1]);
        Combine64(out, red, green, blue, j + 128, g[2], b[2]);
    }
    uint32_t k = 0;
    for (; j + 64 <= bytes; j += 64, ++k)
        Combine64(out, red, green, blue, j, g[k], b[k]);
    if (j < bytes)
        Combine64(out, red, green, blue, j, g[k], b[k], FirstLanes64(bytes - j));
    return bytes;
}
#endif

template <uint32_t SampleBytes>
void Combine(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
             uint32_t bytes, const ChannelPattern& pattern, VectorLevel level) {
    uint32_t j = 0;
#if defined(S120_HAVE_AVX512_PATH)
    if (level >= VectorLevel::kAvx512)
        j = CombineAvx512(out, red, green, blue, bytes, pattern);
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level == VectorLevel::kAvx2)
        j = CombineAvx2(out, red, green, blue, bytes, pattern);
#endif
#if defined(__SSE2__)
    if (level == VectorLevel::kBaseline)
        j = CombineSse2(out, red, green, blue, bytes, pattern);
#endif
    (void)level;
    CombineBase<SampleBytes>(out, red, green, blue, j, bytes);
}

}  // namespace

void AlignColourLines::Reset() {
    ring_.Release();
    ringRows_ = 0;
    lineBytes_ = 0;
    rowsSeen_ = 0;
    primed_ = false;
}

uint32_t AlignColourLines::Run(uint8_t* block, uint32_t lines, uint32_t pixels,
                               uint32_t bitsPerPixel, uint32_t delayR, uint32_t delayG,
                               uint32_t delayB) {
    if (!BeginLines(pixels, bitsPerPixel, delayR, delayG, delayB))
        return 0;
    uint32_t produced = 0;
    for (uint32_t i = 0; i < lines; ++i) {
        if (Push(block + size_t{i} * lineBytes_, block + size_t{produced} * lineBytes_))
            ++produced;
    }
    return produced;
}

bool AlignColourLines::BeginLines(uint32_t pixels, uint32_t bitsPerPixel, uint32_t delayR,
                                  uint32_t delayG, uint32_t delayB) {
    const uint32_t sampleBytes = (bitsPerPixel == 48 || bitsPerPixel == 16) ? 2 : 1;
    const uint32_t lineBytes = pixels * 3 * sampleBytes;
    const uint32_t delays[3] = {std::min(delayR, kMaxDelay), std::min(delayG, kMaxDelay),
                                std::min(delayB, kMaxDelay)};
    if (primed_ && (lineBytes != lineBytes_ || sampleBytes != sampleBytes_ ||
                    !std::equal(delays, delays + 3, delay_))) {
        Reset();  // a different line shape starts a new column of lines
    }
    if (!primed_) {
        const uint32_t rows = *std::max_element(delays, delays + 3) + 1;
        if (lineBytes == 0 || !ring_.Allocate(memory_, size_t{rows} * lineBytes))
            return false;
        ringRows_ = rows;
        lineBytes_ = lineBytes;
        sampleBytes_ = sampleBytes;
        std::copy(delays, delays + 3, delay_);
        rowsSeen_ = 0;
        primed_ = true;
    }
    return true;
}

bool AlignColourLines::Push(const uint8_t* line, uint8_t* out) {
    std::memcpy(NextSlot(), line, lineBytes_);
    return PushWritten(out);
}

uint8_t* AlignColourLines::NextSlot() {
    return ring_.data() + (rowsSeen_ % ringRows_) * lineBytes_;
}

bool AlignColourLines::PushWritten(uint8_t* out) {
    const uint64_t t = rowsSeen_++;
    const uint32_t largest = ringRows_ - 1;
    if (t < largest)
        return false;
    const uint64_t m = t - largest;
    const uint8_t* red = ring_.data() + ((m + delay_[0]) % ringRows_) * lineBytes_;
    const uint8_t* green = ring_.data() + ((m + delay_[1]) % ringRows_) * lineBytes_;
    const uint8_t* blue = ring_.data() + ((m + delay_[2]) % ringRows_) * lineBytes_;
    if (sampleBytes_ == 2) {
        Combine<2>(out, red, green, blue, lineBytes_, kSixteenBitPattern, level_);
    } else {
        Combine<1>(out, red, green, blue, lineBytes_, kEightBitPattern, level_);
    }
    return true;
}

}  // namespace s120
