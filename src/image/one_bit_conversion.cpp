#include "image/one_bit_conversion.h"

#include <algorithm>
#include <cstddef>

namespace s120 {

uint32_t ConvertToOneBit(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                         uint32_t outPixels) {
    const uint32_t packed = std::min(outPixels, lineBytes) / 8;
    // Output byte q of line i lands at or before the first sample it is made of, and is stored
    // only after its eight samples are read, so the packing can run in place.
    for (uint32_t i = 0; i < lineCount; ++i) {
        const uint8_t* src = lines + size_t{i} * lineBytes;
        uint8_t* dst = lines + size_t{i} * packed;
        for (uint32_t q = 0; q < packed; ++q) {
            uint32_t bits = 0;
            for (uint32_t b = 0; b < 8; ++b) {
                bits = (bits << 1) | (src[8 * q + b] < kOneBitThreshold ? 1u : 0u);
            }
            dst[q] = static_cast<uint8_t>(bits);
        }
    }
    return lineCount * packed;
}

}  // namespace s120
