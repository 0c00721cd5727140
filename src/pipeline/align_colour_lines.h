// Colour line alignment at 1200 dpi: the sensor's three colour rows look at different scan
// lines, so each channel is taken from the raw line that saw the same place on the page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/cpu_features.h"
#include "pipeline/stage_buffer.h"

namespace s120 {

class AlignColourLines {
  public:
    static constexpr uint32_t kMaxDelay = 15;

    explicit AlignColourLines(MemoryService& memory) : memory_(memory) {}

    // Finished line m of the scan takes channel c from raw line m + delay[c]; the first
    // (largest delay) raw lines of a scan yield no line. Lines hold `pixels` pixels of three
    // samples, 16-bit samples when `bitsPerPixel` is 48 (or 16), else 8-bit. Returns the number
    // of finished lines left at the start of `block`. Returns 0 when the carried lines cannot
    // be stored (the block yields nothing; the next block tries again).
    uint32_t Run(uint8_t* block, uint32_t lines, uint32_t pixels, uint32_t bitsPerPixel,
                 uint32_t delayR, uint32_t delayG, uint32_t delayB);

    // The same one line at a time: BeginLines before the lines of a block (false, and the
    // block yields nothing, when the carried lines cannot be stored), then Push for each line
    // in order. Push takes the line (copied, so `out` may be any line already pushed, the line
    // itself included) and returns whether it wrote a finished line to `out`.
    bool BeginLines(uint32_t pixels, uint32_t bitsPerPixel, uint32_t delayR, uint32_t delayG,
                    uint32_t delayB);
    bool Push(const uint8_t* line, uint8_t* out);
    // Where the next line goes when it is written straight into the carried lines (after a
    // successful BeginLines); PushWritten then takes it as Push would.
    uint8_t* NextSlot();
    bool PushWritten(uint8_t* out);

    // Drops the carried lines and counters.
    void Reset();

    bool primed() const { return primed_; }
    size_t AllocatedBytes() const { return ring_.size(); }

    // The widest vector loops the stage may use; the output is the same at every level.
    void UseVectorLevel(VectorLevel level) { level_ = UsableVectorLevel(level); }

  private:
    MemoryService& memory_;
    VectorLevel level_ = CpuVectorLevel();
    // The last (largest delay + 1) raw lines, line t in slot t mod rows.
    StageBuffer<uint8_t> ring_;
    uint32_t ringRows_ = 0;
    uint32_t lineBytes_ = 0;
    uint32_t delay_[3] = {0, 0, 0};
    uint32_t sampleBytes_ = 1;
    uint64_t rowsSeen_ = 0;
    bool primed_ = false;
};

}  // namespace s120
