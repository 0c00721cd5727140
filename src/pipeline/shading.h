// Shading correction of raw lines against the dark and white references: every sample is
// stretched so that its dark level maps to the black floor and its white level to the white
// target, both on a 16-bit scale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/cpu_features.h"
#include "pipeline/stage_buffer.h"

namespace s120 {

inline constexpr double kShadingWhiteTarget = 51200.0;  // 0xC800
inline constexpr double kShadingBlackFloor = 512.0;     // 0x200

// The two references, one 16-bit level per sample of a raw line.
struct ShadingTables {
    const uint16_t* dark = nullptr;
    const uint16_t* white = nullptr;
    size_t entries = 0;
};

// Gain of one table entry. An entry whose white level is not above its dark level has no
// usable gain; it gets 0, which sends every sample of that position to the black floor.
inline double ShadingGain(uint16_t dark, uint16_t white) {
    const int32_t span = int32_t{white} - int32_t{dark};
    return span > 0 ? (kShadingWhiteTarget - kShadingBlackFloor) / static_cast<double>(span) : 0.0;
}

// The corrected 16-bit level of sample value v (an 8-bit sample enters as byte × 256), with
// dg = dark × gain precomputed.
inline uint32_t ShadedLevel(double v, double dark, double gain, double dg) {
    double r;
    if (dg >= v * gain + kShadingBlackFloor) {
        r = kShadingBlackFloor;
    } else {
        r = (v - dark) * gain + kShadingBlackFloor;
    }
    r = r > 65535.0 ? 65535.0 : r;
    r = r < 0.0 ? 0.0 : r;
    return static_cast<uint32_t>(r);
}

// Number of samples of a raw line that are shaded: all but the last 16 three-byte units of a
// colour line, all but the last 16 bytes of a grey line; a 16-bit sample is shaded when both
// its bytes lie in that range.
uint32_t ShadedSamplesPerLine(uint32_t lineBytes, bool colour, uint32_t bytesPerSample);

// Shades raw lines in place with gains computed once per pair of tables.
class ShadingCorrection {
  public:
    explicit ShadingCorrection(MemoryService& memory) : memory_(memory) {}

    // Shades `lineCount` lines of `lineBytes` bytes (8- or 16-bit samples, little-endian).
    // Samples without a table entry are left as they are.
    void Apply(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
               uint32_t bytesPerSample, const ShadingTables& tables);
    // The same from lines at `source` (left as they are) into `lines`, which get every byte of
    // them, shaded or not: the copy from a ring slot and the shading in one pass.
    void Apply(const uint8_t* source, uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
               bool colour, uint32_t bytesPerSample, const ShadingTables& tables);

    // Drops the precomputed gains; the next Apply computes them again.
    void Reset();

    size_t AllocatedBytes() const {
        return gains_.size() * sizeof(double) + levels_.size() * sizeof(float) +
               key_.size() * sizeof(uint16_t) + fits_.size() * sizeof(uint32_t) +
               unfitted_.size() * sizeof(uint32_t) + limits_.size() * sizeof(uint16_t) +
               shiftedDarks_.size() * sizeof(double);
    }

    // Whether the vector loops may be used (where the processor has them); the baseline loop
    // gives the same bytes.
    void UseWideVectors(bool use) {
        UseVectorLevel(use ? CpuVectorLevel() : VectorLevel::kBaseline);
    }
    void UseVectorLevel(VectorLevel level) { level_ = UsableVectorLevel(level); }

  private:
    bool Prepare(const ShadingTables& tables, uint32_t bytesPerSample);
    // The tables of the vector loops, computed when first needed for the current gains.
    void PrepareFits(bool wide);
    void PrepareLimits();

    MemoryService& memory_;
    // The gain of every entry.
    StageBuffer<double> gains_;
    // All dark levels (exact in float), then for 8-bit samples the quick estimate's scaled
    // slopes and offsets.
    StageBuffer<float> levels_;
    // The tables the gains were computed from (dark, then white): new tables, or the same
    // tables with new contents, are noticed and get new gains.
    StageBuffer<uint16_t> key_;
    // 8-bit samples: per block of 32 entries the integer fits of the vector loops (see
    // shading.cpp), and the entries without a fit, which are computed in double instead.
    StageBuffer<uint32_t> fits_;
    StageBuffer<uint32_t> unfitted_;
    size_t unfittedCount_ = 0;
    bool fitsTried_ = false;
    bool fitsWide_ = false;  // in the layout of the AVX-512 loop
    // 16-bit samples: per entry the first sample above the black-floor branch, then the first
    // sample whose level reaches 65535.
    StageBuffer<uint16_t> limits_;
    // 16-bit samples: per entry 2^52 + dark, as a double (with the limits, or neither).
    StageBuffer<double> shiftedDarks_;
    bool limitsTried_ = false;
    VectorLevel level_ = CpuVectorLevel();
};

}  // namespace s120
