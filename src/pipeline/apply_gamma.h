// The gamma step: every byte of the finished lines through the lookup table of its channel.
#pragma once

#include <cstdint>

#include "pipeline/cpu_features.h"
#include "pipeline/gamma_tables.h"

namespace s120 {

// The bytes the gamma step writes: the high byte of every entry, per channel; and whether the
// three channels' tables are the same (then colour lines take the grey step's single lookup).
struct GammaBytes {
    explicit GammaBytes(const GammaLut& lut);
    uint8_t table[3][256];
    bool sameChannels;
};

// The table a grey line goes through: `greyChannel` 1 red, 2 green, 3 blue; others count as 1.
inline uint32_t GreyGammaChannel(uint8_t greyChannel) {
    return greyChannel >= 1 && greyChannel <= 3 ? greyChannel - 1u : 0u;
}

// Colour lines: byte b of every three-byte unit through channel b's table. Grey lines: every
// byte through the table of `greyChannel`.
void ApplyGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                uint8_t greyChannel, const GammaLut& lut, VectorLevel level = CpuVectorLevel());
// The same with the bytes taken out of the table beforehand (for a few lines at a time).
void ApplyGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                uint8_t greyChannel, const GammaBytes& bytes, VectorLevel level = CpuVectorLevel());

}  // namespace s120
