// The NEON loops of the pixel stages (64-bit ARM, where NEON is always there). One file per
// stage in this folder; vector_loops.cpp puts them in the table of the NEON level. They cover
// the 8-bit steps (and the colour line alignment, which picks bytes by a pattern at either
// sample size); the entries they leave null take the plain loops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/vector_loops.h"

#if defined(S120_HAVE_NEON_PATH)

namespace s120::neon {

// shading_neon.cpp
uint32_t ShadeFitted8(const uint8_t* src, uint8_t* dst, uint32_t count, const uint32_t* fits);

// mirror_and_shift_neon.cpp
uint32_t MirrorGrey8(uint8_t* line, uint32_t inner);

// align_colour_lines_neon.cpp
uint32_t Combine(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                 uint32_t bytes, const ChannelPattern& pattern);

// apply_gamma_neon.cpp
void GammaColour(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, const GammaBytes& bytes);
void GammaGrey(uint8_t* bytes, size_t count, const uint8_t* table);

// one_bit_conversion_neon.cpp
void PackBelow(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t packed,
               uint32_t below);

}  // namespace s120::neon

#endif  // S120_HAVE_NEON_PATH
