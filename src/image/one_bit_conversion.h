// Mode 0: 8-bit grey lines packed to one bit per pixel, most significant bit first, 1 for a
// pixel darker than the fixed threshold.
#pragma once

#include <cstdint>

namespace s120 {

inline constexpr uint8_t kOneBitThreshold = 128;

// Packs `lineCount` lines of `lineBytes` 8-bit samples in place into lines of outPixels / 8
// bytes (pixels beyond a whole byte are dropped; no more than lineBytes pixels are used) and
// returns the packed byte count.
uint32_t ConvertToOneBit(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                         uint32_t outPixels);

}  // namespace s120
