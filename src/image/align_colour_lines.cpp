/*
 * Brings together the red, green and blue samples that arrive a fixed number of lines apart.
 * Incoming lines go into a ring with one row more than the largest delay; once it is full, each
 * new line yields one output line, built from the row that each channel's delay points at. Run
 * does this in place for a whole block, while BeginLines followed by NextSlot and PushWritten lets
 * a caller write straight into the ring. Vector loops pick the bytes, and a scalar loop finishes
 * what they leave.
 */
#include "image/align_colour_lines.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/byte_lookup.h"

namespace s120 {

namespace {

// Output byte j takes channel (j / sampleBytes) mod 3 of its pixel: from the red, green or
// blue row. The vector loops pick whole registers of bytes by the channel pattern, which
// repeats every three samples.
template <uint32_t SampleBytes>
void CombineBase(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                 uint32_t first, uint32_t bytes) {
    for (uint32_t j = first; j < bytes; ++j) {
        // With two-byte samples, j = 8 gives 8 / 2 % 3 = 1, so the byte comes from the green row.
        const uint32_t channel = j / SampleBytes % 3;
        out[j] = channel == 0 ? red[j] : channel == 1 ? green[j] : blue[j];
    }
}

// Per byte position modulo the pattern's period (3 × sampleBytes), and 64 bytes on, whether it
// belongs to the green or the blue channel.
struct ChannelPattern {
    uint32_t period;
    // The period is at most 6, so a load starts at phase 5 or below; 64 bytes from there still end
    // inside the 70, and no load has to wrap.
    alignas(64) uint8_t green[6 + 64];
    alignas(64) uint8_t blue[6 + 64];

    explicit ChannelPattern(uint32_t sampleBytes) : period(3 * sampleBytes) {
        for (uint32_t k = 0; k < 6 + 64; ++k) {
            const uint32_t channel = k % period / sampleBytes;
            green[k] = channel == 1 ? 0xFF : 0;
            blue[k] = channel == 2 ? 0xFF : 0;
        }
    }
};

#if defined(__SSE2__)
uint32_t CombineSse2(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                     uint32_t bytes, const ChannelPattern& pattern) {
    uint32_t j = 0;
    for (; j + 16 <= bytes; j += 16) {
        // The register width is no multiple of the period: the second round starts at byte 16,
        // phase 1 for one-byte samples and phase 4 for two-byte ones.
        const uint32_t phase = j % pattern.period;
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.green + phase));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.blue + phase));
        // Red has no mask of its own: it fills the lanes that neither green nor blue claims.
        const __m128i r = _mm_andnot_si128(
            _mm_or_si128(g, b), _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + j)));
        const __m128i v = _mm_or_si128(
            r, _mm_or_si128(
                   _mm_and_si128(g, _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + j))),
                   _mm_and_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + j)))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
    }
    return j;
}
#endif

#if defined(S120_HAVE_AVX2_PATH)
S120_TARGET_AVX2 uint32_t CombineAvx2(uint8_t* out, const uint8_t* red, const uint8_t* green,
                                      const uint8_t* blue, uint32_t bytes,
                                      const ChannelPattern& pattern) {
    uint32_t j = 0;
    for (; j + 32 <= bytes; j += 32) {
        const uint32_t phase = j % pattern.period;
        const __m256i g =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern.green + phase));
        const __m256i b =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern.blue + phase));
        // Starts from red everywhere, then lets green and blue replace their own lanes; the blend
        // looks at the top bit of each mask byte.
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(red + j));
        v = _mm256_blendv_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(green + j)),
                               g);
        v = _mm256_blendv_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blue + j)),
                               b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), v);
    }
    return j;
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
S120_TARGET_AVX512 uint32_t CombineAvx512(uint8_t* out, const uint8_t* red, const uint8_t* green,
                                          const uint8_t* blue, uint32_t bytes,
                                          const ChannelPattern& pattern) {
    __mmask64 greenLanes[6], blueLanes[6];
    // Only the entries below the period are filled (3 or 6), and a phase never reaches beyond
    // them.
    for (uint32_t phase = 0; phase < pattern.period; ++phase) {
        greenLanes[phase] = _mm512_movepi8_mask(_mm512_loadu_si512(pattern.green + phase));
        blueLanes[phase] = _mm512_movepi8_mask(_mm512_loadu_si512(pattern.blue + phase));
    }
    uint32_t j = 0;
    for (; j < bytes; j += 64) {
        const uint32_t phase = j % pattern.period;
        // The last round may be partial: 150 bytes take rounds at 0, 64 and 128, the last with 22
        // lanes. Lanes outside the mask are neither read nor written, so no scalar tail remains.
        const __mmask64 lanes = FirstLanes64(bytes - j);
        __m512i v = _mm512_maskz_loadu_epi8(lanes, red + j);
        v = _mm512_mask_loadu_epi8(v, lanes & greenLanes[phase], green + j);
        v = _mm512_mask_loadu_epi8(v, lanes & blueLanes[phase], blue + j);
        _mm512_mask_storeu_epi8(out + j, lanes, v);
    }
    return bytes;
}
#endif

// Runs at most one vector loop, then CombineBase from where it stopped. A level whose loop is not
// compiled in leaves j at 0, and the scalar loop does the whole line.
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

// The delays and sample size keep their old values; clearing primed_ makes BeginLines set them
// again before use.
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
        // Push copies the line into the ring before it writes, and produced never exceeds i, so
        // the output overwrites only lines already taken.
        if (Push(block + size_t{i} * lineBytes_, block + size_t{produced} * lineBytes_))
            ++produced;
    }
    return produced;
}

bool AlignColourLines::BeginLines(uint32_t pixels, uint32_t bitsPerPixel, uint32_t delayR,
                                  uint32_t delayG, uint32_t delayB) {
    // Any depth other than 48 or 16 counts as one byte per sample; 100 pixels at 48 bits make a
    // line of 600 bytes.
    const uint32_t sampleBytes = (bitsPerPixel == 48 || bitsPerPixel == 16) ? 2 : 1;
    const uint32_t lineBytes = pixels * 3 * sampleBytes;
    const uint32_t delays[3] = {std::min(delayR, kMaxDelay), std::min(delayG, kMaxDelay),
                                std::min(delayB, kMaxDelay)};
    if (primed_ && (lineBytes != lineBytes_ || sampleBytes != sampleBytes_ ||
                    !std::equal(delays, delays + 3, delay_))) {
        Reset();  // a different line shape starts a new column of lines
    }
    if (!primed_) {
        // Delays of 0, 4 and 8 need 9 rows: the newest line and the eight before it.
        const uint32_t rows = *std::max_element(delays, delays + 3) + 1;
        // An empty line or a failed allocation leaves primed_ false, so the next call tries again.
        // Nothing may be pushed until this method has returned true.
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

// Needs a successful BeginLines, since ringRows_ is otherwise 0. The same slot is returned until
// PushWritten counts the line.
uint8_t* AlignColourLines::NextSlot() {
    return ring_.data() + (rowsSeen_ % ringRows_) * lineBytes_;
}

bool AlignColourLines::PushWritten(uint8_t* out) {
    const uint64_t t = rowsSeen_++;
    const uint32_t largest = ringRows_ - 1;
    // The first lines only fill the ring; they are counted but give no output.
    if (t < largest)
        return false;
    // With delays 0, 4, 8 and t = 10, m is 2: red comes from slot 2, green from slot 6 and blue
    // from slot 10 % 9 = 1, the line just written. Slot 2 is not overwritten before t = 11.
    const uint64_t m = t - largest;
    const uint8_t* red = ring_.data() + ((m + delay_[0]) % ringRows_) * lineBytes_;
    const uint8_t* green = ring_.data() + ((m + delay_[1]) % ringRows_) * lineBytes_;
    const uint8_t* blue = ring_.data() + ((m + delay_[2]) % ringRows_) * lineBytes_;
    const ChannelPattern pattern(sampleBytes_);
    if (sampleBytes_ == 2) {
        Combine<2>(out, red, green, blue, lineBytes_, pattern, level_);
    } else {
        Combine<1>(out, red, green, blue, lineBytes_, pattern, level_);
    }
    return true;
}

}  // namespace s120
