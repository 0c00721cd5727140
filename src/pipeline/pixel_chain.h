// The block chain: one raw block from the scanner, in place, to the finished bytes the caller
// receives. Steps, each under its condition: shading, mirror and channel shift, crop, colour
// line alignment (colour at 1200 dpi), registration filter (colour below 1200 dpi), shadow
// filter (below 1200 dpi) or mean filter (1200 dpi), then, if lines are left, scaling (when
// the output resolution differs), gamma and one-bit conversion. After the shading, the steps up
// to the smoothing (and the gamma, when no scaling follows) run one line after the other, and
// every step uses the widest vector loops the processor has unless told otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/align_colour_lines.h"
#include "pipeline/cpu_features.h"
#include "pipeline/gamma_tables.h"
#include "pipeline/line_filters.h"
#include "pipeline/pixel_chain_settings.h"
#include "pipeline/scale_lines.h"
#include "pipeline/shading.h"
#include "pipeline/stage_buffer.h"

namespace s120 {

// What the chain carries from block to block within a scan: the five line-carrying stages,
// the shading gains of the scan's tables and the scaling's output buffer.
class PixelChainState {
  public:
    explicit PixelChainState(MemoryService& memory)
        : memory(memory),
          shading(memory),
          align(memory),
          registration(memory),
          shadow(memory),
          mean(memory),
          scale(memory) {}

    // The end of a scan: resets the stages the scan used (alignment for colour at 1200 dpi,
    // scaling always, registration for colour below 1200 dpi, shadow below 1200 dpi, else
    // mean) and drops the scan's shading gains and scaling buffer.
    void ResetAfterScan(const PixelChainSettings& settings);
    // Resets every stage.
    void ResetAll();

    // Whether the stages may use their vector loops (the default where the processor has
    // them); the output is the same either way.
    void UseWideVectors(bool use) {
        UseVectorLevel(use ? CpuVectorLevel() : VectorLevel::kBaseline);
    }
    // The widest vector loops the stages may use (lowered to what the processor has).
    void UseVectorLevel(VectorLevel level) {
        vectorLevel_ = UsableVectorLevel(level);
        shading.UseVectorLevel(vectorLevel_);
        align.UseVectorLevel(vectorLevel_);
        registration.UseVectorLevel(vectorLevel_);
        shadow.UseVectorLevel(vectorLevel_);
        mean.UseVectorLevel(vectorLevel_);
        scale.UseVectorLevel(vectorLevel_);
    }
    VectorLevel vectorLevel() const { return vectorLevel_; }

    // Bytes the chain holds now, beyond the block buffer.
    size_t AllocatedBytes() const;

    MemoryService& memory;
    // The gains are computed once for the tables of a scan (and again when they change).
    ShadingCorrection shading;
    AlignColourLines align;
    RegistrationFilter registration;
    ShadowFilter shadow;
    MeanFilter mean;
    ScaleLines scale;
    StageBuffer<uint8_t> scaled;  // the scaled lines that cannot yet go into the block

  private:
    VectorLevel vectorLevel_ = CpuVectorLevel();
};

// Runs the chain over the `lines` raw lines at the start of `block` (capacity bytes, slack
// included, see block_size.h) and returns the number of finished bytes now at its start.
// Lines that would leave the channel shift's slack outside the buffer are not processed.
uint32_t ProcessBlock(uint8_t* block, size_t capacity, uint32_t lines,
                      const PixelChainSettings& settings, const ShadingTables& shadingTables,
                      const GammaLut& gammaLut, PixelChainState& state);

// ProcessBlock in two steps, for raw lines that lie elsewhere (`sourceBytes` of them at
// `source`, say a ring slot, left as it is): ShadeIntoBlock gives the block the source's first
// `capacity` bytes, the lines shaded on the way (so the copy costs no pass of its own), after
// which the source is no longer read; ProcessShadedBlock runs the rest of the chain.
void ShadeIntoBlock(const uint8_t* source, size_t sourceBytes, uint8_t* block, size_t capacity,
                    uint32_t lines, const PixelChainSettings& settings,
                    const ShadingTables& shadingTables, PixelChainState& state);
uint32_t ProcessShadedBlock(uint8_t* block, size_t capacity, uint32_t lines,
                            const PixelChainSettings& settings, const GammaLut& gammaLut,
                            PixelChainState& state);

}  // namespace s120
