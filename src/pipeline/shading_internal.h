// What the shading's loops share at every level (shading.cpp and the files of x86/): the
// strips of tables they read and the layout of the integer fits.
#pragma once

#include <cstdint>

namespace s120 {

// The tables of a strip of samples: dark levels (exact in float), gains, and the scaled slope
// and offset of the quick 8-bit estimate; for the vector loops the strip's integer fits and its
// entries without one (positions within the strip, ascending).
struct StripTables {
    const float* darks;
    const double* gains;
    const float* slopes;
    const float* offsets;
    const uint32_t* fits = nullptr;
    const uint32_t* unfitted = nullptr;
    uint32_t unfittedCount = 0;
};

// 8-bit samples: the output byte is floor(q) for q = byte × gain + 2 - dark × gain / 256 (2
// where q <= 0, 255 above), except where the double formula's rounding could decide
// otherwise: where q lies within 1/4096 of an integer. The vector loops first estimate
// s = 4096 q + 1 in float from the scaled slope and offset (each rounded once, then the product
// and the sum): for q from -1 to 257 that errs by at most 2^-24 (510 gain + |offset| + 257) in
// units of 1/4096, which the tables keep below 1/2. i = floor(s) then holds floor(q) in its
// upper bits unless its lower 12 bits are 0 or 1, where q may lie within 1/4096 of an integer;
// a step with such a lane is computed exactly in double instead. So every byte is the double
// formula's. Outside that range a doubtful lane only costs the exact path.
constexpr int32_t kEstimateShift = 12;
constexpr int32_t kDoubtfulBits = (1 << kEstimateShift) - 2;  // lower bits 0 or 1: doubtful

// The integer fits of the 8-bit vector loops stand for 2^kFitShift q (see FitByte in
// shading.cpp).
constexpr int kFitShift = 23;

// The fits of a block of 32 entries, in 32-bit words: the 32 first samples (bytes), the 32 last
// ones, then multipliers and offsets, each in the order in which the AVX2 loop widens the bytes
// of a step (the packing then restores their order); the SSE2 loop, half a block at a time,
// finds its four lanes together there too. The AVX-512 loop takes the fits of two blocks at a
// time in the same 160 words, laid out for a step of 64 samples (see StoreFit and
// StoreWideFit in shading.cpp).
constexpr uint32_t kFitBlock = 32;
constexpr uint32_t kFitWords = 80;

// The tables of a strip of 16-bit samples: dark levels in float, gains and, for the vector
// loops, the limits of each entry and its dark level as the double 2^52 + dark (all null
// without them).
struct WideStripTables {
    const float* darks;
    const double* gains;
    const uint16_t* above;
    const uint16_t* top;
    const double* shiftedDarks;
};

}  // namespace s120
