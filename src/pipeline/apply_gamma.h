// The gamma step: every sample of the finished lines through the lookup table of its channel.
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

// 16-bit samples (little-endian; colour pixels red, green, blue): each sample through its
// channel's table as a whole. Entry i of a table is the 16-bit level of the sample i × 256;
// a sample between two entries takes the level between theirs in proportion to its low byte
// (rounded down), one above the last entry that entry's level. So the high byte follows the
// 8-bit samples' curve and the low byte stays image detail instead of repeating the curve.
uint32_t WideGammaLevel(const uint16_t* table, uint32_t sample);
void ApplyWideGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                    uint8_t greyChannel, const GammaLut& lut, VectorLevel level = CpuVectorLevel());

}  // namespace s120
