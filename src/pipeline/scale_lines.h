// Bilinear scaling of the column of lines from the scanner's resolution down to the caller's.
// Output line positions follow from the running totals of source and output lines, so the
// output of a whole scan is floor(source lines × yRatio) lines whatever the block size.
// 16-bit samples (pixels of 6 or 2 bytes) are interpolated whole, each from the samples of its
// own channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/cpu_features.h"
#include "pipeline/stage_buffer.h"

namespace s120 {

// Where output pixel x takes its source pixels from, and their weights.
struct ScaleColumn {
    uint32_t left;       // byte offset of source pixel u = floor(x / xRatio)
    uint32_t right;      // byte offset of pixel u + 1 (the last pixel at the line's end), or of
                         // u where fx is 0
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
    // As Run, with the output lines at the start of `block` itself. An output line that would
    // overwrite source bytes still to be read goes to its place in `spare` (room for lines ×
    // outPixels pixels) and is moved into the block at the end.
    uint32_t RunInPlace(uint8_t* block, uint32_t pixels, uint32_t lines, uint8_t* spare,
                        uint32_t outPixels, double xRatio, double yRatio, uint32_t bitsPerPixel);

    // Drops the carried lines and both totals.
    void Reset();

    bool primed() const { return primed_; }
    uint32_t sourceLines() const { return sourceTotal_; }
    uint32_t outputLines() const { return outputTotal_; }
    size_t AllocatedBytes() const {
        return carry_.size() + columns_.size() * sizeof(ScaleColumn) +
               byteWeights_.size() * sizeof(double) + byteOffsets_.size() * sizeof(uint32_t) +
               windowStarts_.size() * sizeof(uint32_t) + windowOffsets_.size() +
               rightWeights_.size() + pairWeights_.size() + pairMasks_.size() +
               pairStarts_.size() * sizeof(uint32_t) + stepIndices_.size() +
               stepStarts_.size() * sizeof(uint32_t);
    }

    // The widest vector loops the stage may use; the output is the same at every level.
    void UseVectorLevel(VectorLevel level) { level_ = UsableVectorLevel(level); }

  private:
    uint32_t Scale(const uint8_t* block, uint32_t pixels, uint32_t lines, uint8_t* destination,
                   uint8_t* spare, uint32_t outPixels, double xRatio, double yRatio,
                   uint32_t bitsPerPixel);
    bool PrepareColumns(uint32_t pixels, uint32_t outPixels, double xRatio, uint32_t bpp);
    bool PrepareByteColumns(uint32_t lineBytes, uint32_t outBytes, uint32_t bpp);
    void PrepareWholeWeights();
    bool PreparePairColumns(uint32_t lineBytes, uint32_t outBytes);
    bool PrepareStepWindows(uint32_t lineBytes, uint32_t outBytes);
    void ReleaseWholeWeights();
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
    // When every column's weights are multiples of 2^-columnBits_ (at most 2^-6), a line whose
    // row weights are multiples of 2^-b with columnBits_ + b <= 8 is computed in integers:
    // every double product and sum of the formula is then exact, so the floor of the exact
    // sum is the formula's result. rightWeights_ holds the columns' fx · 2^columnBits_, and at
    // the vector levels pairWeights_ per output byte its two weights side by side. For the
    // vector loops of either kind, per group of eight output bytes: the start of the 16-byte
    // (or, with wideWindows_, 32-byte) source window they lie in (pairStarts_) and the byte
    // shuffle that picks each one's left and right source (pairMasks_, sixteen per group).
    uint32_t columnBits_ = 0;
    bool wholeWeights_ = false;
    bool wideWindows_ = false;
    bool allWindows_ = false;  // every group of eight output bytes has its window
    StageBuffer<uint8_t> rightWeights_;
    StageBuffer<uint8_t> pairWeights_;
    StageBuffer<uint8_t> pairMasks_;
    StageBuffer<uint32_t> pairStarts_;
    // For the AVX-512 integer loop, per 32 output bytes: the starts of two 64-byte source
    // windows (the first kNoWindow where the sources do not fit them) and the 64-byte permute
    // that picks each output byte's left and right source out of the pair of windows (bit 6
    // choosing the second). twoWindows_: some step needs the second window.
    bool twoWindows_ = false;
    StageBuffer<uint8_t> stepIndices_;
    StageBuffer<uint32_t> stepStarts_;
    uint32_t sourceTotal_ = 0;  // I
    uint32_t outputTotal_ = 0;  // O
    bool primed_ = false;
};

}  // namespace s120
