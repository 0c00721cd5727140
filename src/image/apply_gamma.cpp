#include "image/apply_gamma.h"

#include <cstddef>

namespace s120 {

void ApplyGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                uint8_t greyChannel, const GammaLut& lut) {
    uint8_t high[3][256];
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i)
            high[c][i] = static_cast<uint8_t>(lut.table[c][i] >> 8);
    }
    if (colour) {
        const uint32_t units = lineBytes / 3;
        for (uint32_t i = 0; i < lineCount; ++i) {
            uint8_t* line = lines + size_t{i} * lineBytes;
            for (uint32_t u = 0; u < units; ++u) {
                line[3 * u] = high[0][line[3 * u]];
                line[3 * u + 1] = high[1][line[3 * u + 1]];
                line[3 * u + 2] = high[2][line[3 * u + 2]];
            }
        }
        return;
    }
    const uint8_t* table = high[greyChannel >= 1 && greyChannel <= 3 ? greyChannel - 1 : 0];
    const size_t bytes = size_t{lineCount} * lineBytes;
    for (size_t k = 0; k < bytes; ++k)
        lines[k] = table[lines[k]];
}

}  // namespace s120
