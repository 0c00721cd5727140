// The AVX2 loops of the pixel stages, one file per stage in this folder, each function
// compiled for AVX2 by its target attribute (S120_TARGET_AVX2) and everything else in the files
// for the baseline; vector_loops.cpp puts them in the tables of the AVX2 and AVX-512 levels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/cpu_features.h"
#include "pipeline/vector_loops.h"

#if defined(S120_HAVE_AVX2_PATH)

namespace s120::avx2 {

// shading_avx2.cpp
S120_TARGET_AVX2 uint32_t ShadeFitted8(const uint8_t* src, uint8_t* dst, uint32_t count,
                                       const uint32_t* fits);
S120_TARGET_AVX2 uint32_t Shade16Limited(const uint8_t* src, uint8_t* dst, uint32_t from,
                                         uint32_t count, const WideStripTables& t);

// mirror_and_shift_avx2.cpp
S120_TARGET_AVX2 uint32_t MirrorGrey8(uint8_t* line, uint32_t inner);
// Returns the units done from each end, a multiple of five, and 0 when inner is below 10: with
// inner 23 it returns 10 and units 10 to 12 are left. The first back chunk loads and rewrites,
// unchanged, the byte just after the inner units, so the line must reach that far.
S120_TARGET_AVX2 uint32_t MirrorColour8(uint8_t* line, uint32_t inner);
// With inner 70 two steps run and 32 is returned, leaving the middle 6 samples; below 32 samples
// nothing is touched.
S120_TARGET_AVX2 uint32_t MirrorGrey16(uint8_t* line, uint32_t inner);
// As the chunks are 32 bytes for 30 bytes of units, the line must hold one more 16-bit sample
// after the inner units.
S120_TARGET_AVX2 uint32_t MirrorColour16(uint8_t* line, uint32_t inner);
// Does nothing but return from unless from equals first. Fewer than 32 mirrored units also return
// first; otherwise the range is finished up to the smaller of end and inner.
S120_TARGET_AVX2 uint32_t MirrorWindowGrey8(const uint8_t* line, uint32_t inner, uint32_t first,
                                            uint32_t end, uint32_t from, uint8_t* out);
// Stops once fewer than 32 bytes of the window remain, since each store is 32 bytes for ten units:
// first 0, end 20 and inner 40 return 10, while end 21 returns 20.
S120_TARGET_AVX2 uint32_t MirrorWindowColour8(const uint8_t* line, uint32_t inner, uint32_t first,
                                              uint32_t end, uint32_t from, uint8_t* out);
S120_TARGET_AVX2 uint32_t MirrorWindowGrey16(const uint8_t* line, uint32_t inner, uint32_t first,
                                             uint32_t end, uint32_t from, uint8_t* out);
S120_TARGET_AVX2 uint32_t MirrorWindowColour16(const uint8_t* line, uint32_t inner, uint32_t first,
                                               uint32_t end, uint32_t from, uint8_t* out);

// align_colour_lines_avx2.cpp
S120_TARGET_AVX2 uint32_t Combine(uint8_t* out, const uint8_t* red, const uint8_t* green,
                                  const uint8_t* blue, uint32_t bytes,
                                  const ChannelPattern& pattern);

// line_filters_avx2.cpp
S120_TARGET_AVX2 void RegistrationLine(const uint8_t* above, const uint8_t* centre,
                                       const uint8_t* below, uint8_t* out, uint32_t n);
// Leaves sums unused. The last vector step is moved back to end at n - bpp and overlaps the one
// before, so out must not share memory with the input lines: n 100 and bpp 3 give steps at 3, 35
// and 65.
S120_TARGET_AVX2 void ShadowLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                                 uint32_t n, uint32_t bpp, uint16_t* sums);
// Uses sums when the fixed-shift windows do not apply, that is for n below 96 or bpp other than 1,
// 2, 3 and 6. After the windows the plain loop must rewrite both ends, whose neighbours they lack.
// Multiplying by 7282 and keeping the high word divides a sum of nine bytes by 9, rounding down:
// 17 gives 1, 18 gives 2.
S120_TARGET_AVX2 void MeanLine(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                               uint32_t n, uint32_t bpp, uint16_t* sums);

// scale_lines_avx2.cpp
S120_TARGET_AVX2 void ScalePairs(const uint8_t* r0, const uint8_t* r1, const WholeLine& w,
                                 const PairColumns& pairs, uint32_t outBytes, uint8_t* out,
                                 bool wideWindows);
S120_TARGET_AVX2 void ScaleWindows(const uint8_t* r0, const uint8_t* r1, double fy,
                                   const ByteColumns& c, const PairColumns& windows,
                                   uint32_t outBytes, uint8_t* out, bool wideWindows);
S120_TARGET_AVX2 void ScaleBytes(const uint8_t* r0, const uint8_t* r1, uint32_t rowBytes, double fy,
                                 const ByteColumns& c, uint32_t outBytes, uint8_t* out);

// apply_gamma_avx2.cpp
S120_TARGET_AVX2 void GammaColour(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                  const GammaBytes& bytes);
S120_TARGET_AVX2 void GammaGrey(uint8_t* bytes, size_t count, const uint8_t* table);
S120_TARGET_AVX2 uint32_t GammaWide(uint8_t* line, uint32_t samples, const uint16_t* tables,
                                    bool colour, uint32_t channel);

// one_bit_conversion_avx2.cpp: false, with nothing done, for lines of fewer than four groups
// of eight samples.
S120_TARGET_AVX2 bool PackBelow(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                uint32_t packed, uint32_t below);
S120_TARGET_AVX2 bool PackToned(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                uint32_t packed, const uint8_t* tone);

}  // namespace s120::avx2

#endif  // S120_HAVE_AVX2_PATH
