// Bilinear scaling of the column of lines from the scanner's resolution down to the caller's.
// Output line positions follow from the running totals of source and output lines, so the
// output of a whole scan is floor(source lines × yRatio) lines whatever the block size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/cpu_features.h"
#include "image/stage_buffer.h"

namespace s120 {

// Where output pixel x takes its source pixels from, and their weights.
struct ScaleColumn {
    uint32_t left;       // byte offset of source pixel u = floor(x / xRatio)
    uint32_t right;      // byte offset of pixel u + 1 (the last pixel at the line's end)
    double weightLeft;   // 1 - fx
    double weightRight;  // fx
};

class ScaleLines {
  public:
    explicit ScaleLines(MemoryService& memory) : memory_(memory) {}

    // Scales `lines` lines of `pixels` pixels of bitsPerPixel / 8 bytes (at least 1) from
    // `block` into `destination` (room for lines × outPixels pixels); xRatio and yRatio are
    // output over scanner resolution, in (0, 1]. Returns the number of output lines. Returns 0
    // without consuming the block when the stage cannot get its buffers.
    uint32_t Run(const uint8_t* block, uint32_t pixels, uint32_t lines, uint8_t* destination,
                 uint32_t outPixels, double xRatio, double yRatio, uint32_t bitsPerPixel);

    // Drops the carried lines and both totals.
    void Reset();

    bool primed() const { return primed_; }
    uint32_t sourceLines() const { return sourceTotal_; }
    uint32_t outputLines() const { return outputTotal_; }
    size_t AllocatedBytes() const {
        return carry_.size() + columns_.size() * sizeof(ScaleColumn) +
               byteWeights_.size() * sizeof(double) + byteOffsets_.size() * sizeof(uint32_t) +
               windowStarts_.size() * sizeof(uint32_t) + windowOffsets_.size();
    }

    // The widest vector loops the stage may use; the output is the same at every level.
    void UseVectorLevel(VectorLevel level) { level_ = UsableVectorLevel(level); }

  private:
    bool PrepareColumns(uint32_t pixels, uint32_t outPixels, double xRatio, uint32_t bpp);
    bool PrepareByteColumns(uint32_t lineBytes, uint32_t outBytes, uint32_t bpp);
    bool KeepLines(const uint8_t* block, uint32_t lines, int64_t from, uint32_t carried);

    MemoryService& memory_;
    VectorLevel level_ = CpuVectorLevel();
    StageBuffer<uint8_t> carry_;
    uint32_t carryCapacity_ = 0;  // lines
    uint32_t carried_ = 0;        // lines now in carry_
    uint32_t lineBytes_ = 0;
    StageBuffer<ScaleColumn> columns_;
    uint32_t columnsPixels_ = 0;
    uint32_t columnsOut_ = 0;
    double columnsRatio_ = 0.0;
    uint32_t columnsBpp_ = 0;
    // The columns per output byte, for the vector loops (empty at the baseline level): the
    // weights (all left, then all right), the source byte offsets (left, right), and per group
    // of eight output bytes the start of the 64-byte source window they lie in, with their
    // left and right offsets within it.
    StageBuffer<double> byteWeights_;
    StageBuffer<uint32_t> byteOffsets_;
    StageBuffer<uint32_t> windowStarts_;
    StageBuffer<uint8_t> windowOffsets_;
    uint32_t gatherBytes_ = 0;  // output bytes whose sources can be gathered as 32-bit words
    uint32_t sourceTotal_ = 0;  // I
    uint32_t outputTotal_ = 0;  // O
    bool primed_ = false;
};

}  // namespace s120
