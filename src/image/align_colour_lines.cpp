#include "image/align_colour_lines.h"

#include <algorithm>
#include <cstring>

namespace s120 {

namespace {

template <uint32_t SampleBytes>
void Combine(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
             uint32_t pixels) {
    constexpr uint32_t kPixelBytes = 3 * SampleBytes;
    for (uint32_t p = 0; p < pixels; ++p) {
        const size_t at = size_t{p} * kPixelBytes;
        for (uint32_t b = 0; b < SampleBytes; ++b) {
            out[at + b] = red[at + b];
            out[at + SampleBytes + b] = green[at + SampleBytes + b];
            out[at + 2 * SampleBytes + b] = blue[at + 2 * SampleBytes + b];
        }
    }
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
            return 0;
        ringRows_ = rows;
        lineBytes_ = lineBytes;
        sampleBytes_ = sampleBytes;
        std::copy(delays, delays + 3, delay_);
        rowsSeen_ = 0;
        primed_ = true;
    }

    const uint32_t largest = ringRows_ - 1;
    uint32_t produced = 0;
    for (uint32_t i = 0; i < lines; ++i) {
        const uint64_t t = rowsSeen_++;
        uint8_t* line = block + size_t{i} * lineBytes_;
        std::memcpy(ring_.data() + (t % ringRows_) * lineBytes_, line, lineBytes_);
        if (t < largest)
            continue;
        const uint64_t m = t - largest;
        const uint8_t* red = ring_.data() + ((m + delay_[0]) % ringRows_) * lineBytes_;
        const uint8_t* green = ring_.data() + ((m + delay_[1]) % ringRows_) * lineBytes_;
        const uint8_t* blue = ring_.data() + ((m + delay_[2]) % ringRows_) * lineBytes_;
        uint8_t* out = block + size_t{produced} * lineBytes_;
        if (sampleBytes_ == 2) {
            Combine<2>(out, red, green, blue, pixels);
        } else {
            Combine<1>(out, red, green, blue, pixels);
        }
        ++produced;
    }
    return produced;
}

}  // namespace s120
