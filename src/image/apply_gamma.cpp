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
        const uint8_t* red = high[0];
        const uint8_t* green = high[1];
        const uint8_t* blue = high[2];
        const size_t unitBytes = size_t{lineBytes} / 3 * 3;
        for (uint32_t i = 0; i < lineCount; ++i) {
            uint8_t* p = lines + size_t{i} * lineBytes;
            uint8_t* const end = p + unitBytes;
            for (; end - p >= 12; p += 12) {
                const uint8_t a0 = red[p[0]], a1 = green[p[1]], a2 = blue[p[2]];
                const uint8_t b0 = red[p[3]], b1 = green[p[4]], b2 = blue[p[5]];
                const uint8_t c0 = red[p[6]], c1 = green[p[7]], c2 = blue[p[8]];
                const uint8_t d0 = red[p[9]], d1 = green[p[10]], d2 = blue[p[11]];
                p[0] = a0, p[1] = a1, p[2] = a2, p[3] = b0, p[4] = b1, p[5] = b2;
                p[6] = c0, p[7] = c1, p[8] = c2, p[9] = d0, p[10] = d1, p[11] = d2;
            }
            for (; p < end; p += 3) {
                p[0] = red[p[0]];
                p[1] = green[p[1]];
                p[2] = blue[p[2]];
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
