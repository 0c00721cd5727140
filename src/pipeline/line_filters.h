// The three line filters. Each computes every output sample from a three-line neighbourhood
// and so delays the image by one line: a scan's first line is filtered with a copy of itself as
// its upper neighbour, and its last raw line stays carried. 16-bit samples (pixels of 6 or 2
// bytes) are filtered whole, each with the samples of its own channel; 8-bit samples byte by
// byte, which is the same thing.
//
// - RegistrationFilter (colour below 1200 dpi): a vertical blend per byte position that
//   realigns the colour rows of the sensor.
// - ShadowFilter (below 1200 dpi): pulls dark areas towards their 3 × 3 mean, more the darker
//   they are; leaves everything from mean 30 up unchanged.
// - MeanFilter (1200 dpi): the 3 × 3 mean.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/cpu_features.h"
#include "pipeline/stage_buffer.h"

namespace s120 {

// The line handling the filters share: the carried lines across blocks and the rows a centre
// line is filtered from.
class LineFilter {
  public:
    explicit LineFilter(MemoryService& memory) : memory_(memory) {}
    virtual ~LineFilter() = default;

    // Filters `lines` lines of `pixels` pixels of bitsPerPixel / 8 bytes (at least 1) in place
    // and returns the number of finished lines at the start of `block`. When the carried lines
    // cannot be stored the block passes through unfiltered.
    uint32_t Run(uint8_t* block, uint32_t pixels, uint32_t lines, uint32_t bitsPerPixel);

    // The same one line at a time: BeginLines before the lines of a block, then Push for each
    // line in order. Push takes the line (copied, so `out` may be any line already pushed,
    // the line itself included) and returns whether it wrote a finished line to `out`.
    void BeginLines(uint32_t pixels, uint32_t bitsPerPixel);
    bool Push(const uint8_t* line, uint8_t* out);
    // Where the next line goes when it is written straight into the carried lines (nullptr
    // while the lines pass through unfiltered); PushWritten then takes it as Push would.
    uint8_t* NextSlot();
    bool PushWritten(uint8_t* out);

    // Drops the carried lines, the primed flag and the delivered count.
    void Reset();

    bool primed() const { return primed_; }
    // Whether the vector loops may be used (where the processor has them); the baseline
    // loops give the same bytes.
    void UseWideVectors(bool use) {
        UseVectorLevel(use ? CpuVectorLevel() : VectorLevel::kBaseline);
    }
    void UseVectorLevel(VectorLevel level) { level_ = UsableVectorLevel(level); }
    uint32_t delivered() const { return delivered_; }
    size_t AllocatedBytes() const { return rows_.size() + scratch_.size() * sizeof(uint16_t); }

  protected:
    VectorLevel level() const { return level_; }

    // One output line from the lines above, at and below the centre; n bytes, neighbours at
    // ±bytesPerPixel. `scratch` holds n 16-bit values.
    virtual void FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                            uint8_t* out, uint32_t n, uint32_t bytesPerPixel, uint16_t* scratch,
                            bool firstLine) = 0;
    // Called when the filter primes, for tables that depend on the line shape; false when they
    // cannot be had.
    virtual bool Prepare(MemoryService& /*memory*/, uint32_t /*n*/) { return true; }
    virtual void Release() {}
    virtual bool NeedsScratch() const { return true; }

  private:
    bool Prime(uint32_t n, uint32_t bytesPerPixel);

    MemoryService& memory_;
    StageBuffer<uint8_t> rows_;  // the last three lines, line t in slot t mod 3
    StageBuffer<uint16_t> scratch_;
    uint32_t lineBytes_ = 0;
    uint32_t bytesPerPixel_ = 1;
    uint64_t rowsSeen_ = 0;
    uint32_t delivered_ = 0;
    bool primed_ = false;
    uint32_t blockLineBytes_ = 0;  // of the lines since BeginLines
    bool firstLine_ = false;       // the next line is the first of the column
    bool passThrough_ = false;     // the lines since BeginLines pass through unfiltered
    VectorLevel level_ = CpuVectorLevel();
};

class RegistrationFilter final : public LineFilter {
  public:
    explicit RegistrationFilter(MemoryService& memory) : LineFilter(memory) {}
    size_t AllocatedBytes() const { return LineFilter::AllocatedBytes() + weights_.size(); }

  protected:
    void FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below, uint8_t* out,
                    uint32_t n, uint32_t bytesPerPixel, uint16_t* scratch, bool firstLine) override;
    bool Prepare(MemoryService& memory, uint32_t n) override;
    void Release() override { weights_.Release(); }
    bool NeedsScratch() const override { return false; }

  private:
    // Per byte position the weights of the lines above, at and below (they sum to 8).
    StageBuffer<uint8_t> weights_;
};

class ShadowFilter final : public LineFilter {
  public:
    using LineFilter::LineFilter;

  protected:
    void FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below, uint8_t* out,
                    uint32_t n, uint32_t bytesPerPixel, uint16_t* scratch, bool firstLine) override;
    bool NeedsScratch() const override;
};

class MeanFilter final : public LineFilter {
  public:
    using LineFilter::LineFilter;

  protected:
    void FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below, uint8_t* out,
                    uint32_t n, uint32_t bytesPerPixel, uint16_t* scratch, bool firstLine) override;
};

// The output byte of the shadow filter for a centre byte c whose 3 × 3 mean is m.
inline uint32_t ShadowLevel(uint32_t m, uint32_t c) {
    if (m >= 30)
        return c;
    if (m <= 5)
        return m;
    if (m <= 11)
        return (3 * m + c) / 4;
    if (m <= 17)
        return (m + c) / 2;
    return (m + 3 * c) / 4;
}

}  // namespace s120
