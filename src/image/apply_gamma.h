// The gamma step: every byte of the finished lines through the lookup table of its channel.
#pragma once

#include <cstdint>

#include "image/gamma_tables.h"

namespace s120 {

// Colour lines: byte b of every three-byte unit through channel b's table. Grey lines: every
// byte through the table of `greyChannel` (1 red, 2 green, 3 blue; others count as 1).
void ApplyGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                uint8_t greyChannel, const GammaLut& lut);

}  // namespace s120
