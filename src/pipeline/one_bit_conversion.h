// Mode 0: 8-bit grey lines packed to one bit per pixel, most significant bit first, 1 for a
// pixel darker than the fixed threshold.
#pragma once

#include <cstdint>

#include "pipeline/cpu_features.h"

namespace s120 {

inline constexpr uint8_t kOneBitThreshold = 128;

// Packs `lineCount` lines of `lineBytes` 8-bit samples in place into lines of outPixels / 8
// bytes (pixels beyond a whole byte are dropped; no more than lineBytes pixels are used) and
// returns the packed byte count. With `tone` every sample is first replaced by tone[sample],
// which is the gamma step fused into the packing (the samples of dropped pixels are then left
// as they were).
uint32_t ConvertToOneBit(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t outPixels,
                         const uint8_t* tone = nullptr, VectorLevel level = CpuVectorLevel());

}  // namespace s120
