/*
 * Builds colour lines whose red, green and blue samples come from different input lines. Input
 * lines go into a ring with one row more than the largest delay; from the line that first fills
 * it, each input line yields one output line, every channel read from the row its delay selects.
 * BeginLines has to succeed before a line is pushed, since it allocates the ring and sets the line
 * length. The ring outlives a call, so an image can arrive in several blocks until Reset or a new
 * line shape empties it.
 */
#include "pipeline/align_colour_lines.h"

#include <algorithm>
#include <cstring>

#include "pipeline/align_colour_lines_internal.h"
#include "pipeline/vector_loops.h"

namespace s120 {

namespace {

// Output bytes [first, bytes) one at a time.
template <uint32_t SampleBytes>
void CombineBase(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                 uint32_t first, uint32_t bytes) {
    for (uint32_t j = first; j < bytes; ++j) {
        // Byte 7 belongs to red with two-byte samples (7 / 2 = 3, 3 % 3 = 0) but to green with
        // one-byte samples (7 % 3 = 1).
        const uint32_t channel = j / SampleBytes % 3;
        out[j] = channel == 0 ? red[j] : channel == 1 ? green[j] : blue[j];
    }
}

constexpr ChannelPattern kEightBitPattern(1);
constexpr ChannelPattern kSixteenBitPattern(2);

// The vector loop of the level, then the plain loop for the bytes it left.
template <uint32_t SampleBytes>
void Combine(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
             uint32_t bytes, const ChannelPattern& pattern, VectorLevel level) {
    const CombineLoop loop = LoopsFor(level).combine;
    // A level without a vector loop starts at 0, which leaves the whole line to the plain loop.
    const uint32_t j = loop ? loop(out, red, green, blue, bytes, pattern) : 0;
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

// The result is shorter than the input while the ring fills: with a largest delay of 2, a first
// block of 10 lines gives 8, and the next block of 10 gives 10.
uint32_t AlignColourLines::Run(uint8_t* block, uint32_t lines, uint32_t pixels,
                               uint32_t bitsPerPixel, uint32_t delayR, uint32_t delayG,
                               uint32_t delayB) {
    if (!BeginLines(pixels, bitsPerPixel, delayR, delayG, delayB))
        return 0;
    uint32_t produced = 0;
    for (uint32_t i = 0; i < lines; ++i) {
        // Works in place because line i is copied into the ring before any output is written, and
        // produced never exceeds i, so no unread line is overwritten.
        if (Push(block + size_t{i} * lineBytes_, block + size_t{produced} * lineBytes_))
            ++produced;
    }
    return produced;
}

bool AlignColourLines::BeginLines(uint32_t pixels, uint32_t bitsPerPixel, uint32_t delayR,
                                  uint32_t delayG, uint32_t delayB) {
    // Depth may be given per pixel (48) or per channel (16) for two-byte samples; every other
    // value is taken as one byte.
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
        // primed_ is still false when this fails, so the next call tries the allocation again.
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

// Does not advance the ring: the caller fills lineBytes_ bytes here, and PushWritten then counts
// the line.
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
