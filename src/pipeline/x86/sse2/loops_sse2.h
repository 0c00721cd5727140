// The SSE2 loops of the pixel stages: the x86 baseline, which the 32-bit DLL has too (the
// pipeline's files are built with -msse2 there). One file per stage in this folder;
// vector_loops.cpp puts them in the tables of every x86 level.
#pragma once

#include <cstdint>

#include "pipeline/vector_loops.h"

#if defined(__SSE2__)

namespace s120::sse2 {

// shading_sse2.cpp
uint32_t ShadeFitted8(const uint8_t* src, uint8_t* dst, uint32_t count, const uint32_t* fits);
uint32_t ShadeEstimated8(uint8_t* line, uint32_t from, uint32_t count, const StripTables& t);
uint32_t Shade16Limited(const uint8_t* src, uint8_t* dst, uint32_t from, uint32_t count,
                        const WideStripTables& t);
uint32_t Shade16Exact(uint8_t* line, uint32_t from, uint32_t count, const WideStripTables& t);

// mirror_and_shift_sse2.cpp
uint32_t MirrorWindowGrey8(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                           uint32_t from, uint8_t* out);
uint32_t MirrorWindowColour8(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                             uint32_t from, uint8_t* out);
uint32_t MirrorWindowGrey16(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                            uint32_t from, uint8_t* out);
uint32_t MirrorWindowColour16(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                              uint32_t from, uint8_t* out);

// align_colour_lines_sse2.cpp
uint32_t Combine(uint8_t* out, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                 uint32_t bytes, const ChannelPattern& pattern);

// line_filters_sse2.cpp
void RegistrationLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                      uint8_t* out, uint32_t n);
void ShadowLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
                uint32_t bpp, uint16_t* sums);
void MeanLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
              uint32_t bpp, uint16_t* sums);

// one_bit_conversion_sse2.cpp
void PackBelow(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t packed,
               uint32_t below);
void PackToned(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t packed,
               const uint8_t* tone);

}  // namespace s120::sse2

#endif  // __SSE2__
