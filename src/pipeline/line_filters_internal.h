// What the line filters' loops share at every level (line_filters.cpp and the files of
// x86/): the registration weights, the mean filter's plan of column sums, and the plain loops
// for the bytes a vector loop leaves (a line's ends, lines too short for a step).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/cpu_features.h"
#include "pipeline/line_filters.h"

namespace s120 {

// Internal to each file that includes them, as when the stage's loops were all in one file:
// the compiler inlines these or not as it did then, and knows which registers a call to one
// clobbers, so that a vector loop that calls one for a rare step keeps its constants in
// registers.
namespace {

// The registration filter's weights of the lines above, at and below, by byte position j mod 3:
// (a + 6c + b) / 8, (3c + 5b) / 8, (5a + 3c) / 8.
constexpr uint8_t kWeights[3][3] = {{1, 6, 1}, {0, 3, 5}, {5, 3, 0}};

// s / 9, truncated, for s up to 9 × 255: 7282 / 65536 exceeds 1/9 by 1/294912, which adds
// less than 0.01 to s / 9 and so never carries a fraction of at most 8/9 past an integer.
inline uint16_t DivideBy9(uint32_t s) {
    return static_cast<uint16_t>((s * 7282u) >> 16);
}

// The nine-byte sum at j straight from the three lines, with the line's ends standing in for
// missing neighbours.
inline uint32_t NineByteSum(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint32_t j,
                            uint32_t n, uint32_t bpp) {
    const uint32_t left = j < bpp ? j : j - bpp;
    const uint32_t right = j + bpp >= n ? j : j + bpp;
    uint32_t sum = 0;
    for (const uint8_t* row : {a, c, b})
        sum += uint32_t{row[left]} + row[j] + row[right];
    return sum;
}

// Bytes [begin, end) one at a time: the line's ends, and lines too short for a vector step.
template <bool Shadow>
void PlainBytes(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t begin,
                uint32_t end, uint32_t n, uint32_t bpp) {
    for (uint32_t j = begin; j < end; ++j) {
        const uint16_t m = DivideBy9(NineByteSum(a, c, b, j, n, bpp));
        out[j] = static_cast<uint8_t>(Shadow ? ShadowLevel(m, c[j]) : m);
    }
}

// The registration filter's bytes [begin, end) one at a time.
inline void PlainRegistration(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                              uint32_t begin, uint32_t end) {
    for (uint32_t j = begin; j < end; ++j) {
        const uint8_t* w = kWeights[j % 3];
        out[j] = static_cast<uint8_t>((w[0] * a[j] + w[1] * c[j] + w[2] * b[j]) >> 3);
    }
}

// The vector loops (x86/*/line_filters_*.cpp) work on whole bytes without widening them:
//
// - The 3 × 3 sums are formed in the 16-bit words the bytes pair into: a sum of the upper bytes
//   alone (each word shifted down), and a sum of the whole words, which wraps, but less the
//   upper bytes' sum shifted up leaves exactly the sum of the lower bytes (below 2^16). Each is
//   divided by 9 as DivideBy9 does, and the two means (at most 255) are put back into their
//   bytes: nothing is shuffled, so the means come out in place.
// - With neighbours at ±1 (one byte per pixel) the loads at −1 and +1 pair the centre bytes
//   the other way round: the upper bytes of the words at −1 are the centre's lower bytes and
//   the lower bytes of the words at +1 the centre's upper bytes. So the lower bytes' sum is the
//   lower bytes at −1 plus the centre column, and the upper bytes' sum the centre column plus
//   the upper bytes at +1: two of the six column sums need not be formed.
// - The shadow and registration levels are nested floor averages: (3m + c) / 4 is
//   ((m + c) / 2 + m) / 2 and (m + 3c) / 4 is ((m + c) / 2 + c) / 2, every division truncated
//   (an integer added to a truncated half truncates as the exact half would); (a + 6c + b) / 8
//   is (((a + b) / 2 + c) / 2 + c) / 2, (3c + 5b) / 8 is (((b + c) / 2 + c) / 2 + b) / 2 and
//   (5a + 3c) / 8 likewise with a. A truncated average (x + y) / 2 is the complement of the
//   rounded-up byte average of ~x and ~y, so the complements go through the averages and
//   only the result is complemented back.
// - Each line's inner bytes [bpp, n − bpp) go in whole steps, the last one moved back to end
//   with them (it writes some bytes a second time, with the same values); the line's ends, and
//   lines without a whole step, are filtered one byte at a time.
// - In the shadow filter, where all nine bytes around every position of a step are 30 or more,
//   so is their mean (nine times 30, divided by 9), and the step passes its centre bytes as
//   they are. Those bytes are the three lines' bytes from j − bpp to the step's end + bpp, which
//   the loads at −bpp and +bpp alone cover (for bpp up to half the step): six byte minimums.

// The registration phase masks (all ones where a byte's position j has j mod 3 = 0, and where
// it is 1) of a step whose first byte has phase p.
struct PhaseMasks {
    alignas(32) uint8_t bytes[3][2][32];
    constexpr PhaseMasks() : bytes() {
        for (uint32_t p = 0; p < 3; ++p) {
            for (uint32_t k = 0; k < 32; ++k) {
                bytes[p][0][k] = (p + k) % 3 == 0 ? 0xFF : 0;
                bytes[p][1][k] = (p + k) % 3 == 1 ? 0xFF : 0;
            }
        }
    }
};
constexpr PhaseMasks kPhaseMasks;

// The mean filter keeps the column sums (the three lines added per byte position) of a stretch
// of the line in the scratch words, split by the parity of the position: even[x] is the sum at
// 2x, odd[x] the sum at 2x + 1. A step of W output bytes from an even position 2x then adds
// the sums of W / 2 even outputs, and of W / 2 odd ones, from three places each (the even and
// odd sums at x and the neighbours' sums beside them), and divides by 9 as DivideBy9 does:
// fewer operations per byte than nine loads, and still no shuffles. Each step of the column
// sums goes over W bytes from an even position; the line's last step is moved back to the
// even position W or W + 1 bytes before its end, and an odd line's last sum is added alone.
// Lines are done in stretches of kMeanStretch bytes, so that the sums are read back from
// the first-level cache however long the line.
constexpr uint32_t kMeanStretch = 2048;

// Where a step's sums lie: the output bytes [first, last + W) go in steps of W from first (the
// last one from `last`), both even. For the output 2x, with k = x − first / 2, the even
// outputs' sums of the left neighbours, the centre and the right neighbours are at
// evenLeft[k], evenCentre[k] and evenRight[k]; likewise for the odd outputs 2x + 1.
struct MeanPlan {
    bool vector = false;  // false: the line is too short for a step
    uint32_t first = 0;
    uint32_t last = 0;
    uint16_t* even = nullptr;
    uint16_t* odd = nullptr;
    const uint16_t* evenLeft = nullptr;
    const uint16_t* evenCentre = nullptr;
    const uint16_t* evenRight = nullptr;
    const uint16_t* oddLeft = nullptr;
    const uint16_t* oddCentre = nullptr;
    const uint16_t* oddRight = nullptr;
};

inline MeanPlan PlanMean(uint32_t n, uint32_t bpp, uint32_t width, uint16_t* sums) {
    MeanPlan plan;
    plan.first = (bpp + 1) & ~1u;
    if (n <= bpp || n - bpp < plan.first + width)
        return plan;
    plan.vector = true;
    plan.last = (n - bpp - width) & ~1u;
    plan.even = sums;
    plan.odd = sums + (n + 1) / 2;
    const uint32_t x = plan.first / 2;  // at least bpp / 2 + 1 for an odd bpp
    const uint32_t h = bpp / 2;
    plan.evenCentre = plan.even + x;
    plan.oddCentre = plan.odd + x;
    if (bpp % 2 == 0) {
        // Neighbours at ±bpp share the output's parity.
        plan.evenLeft = plan.even + (x - h);
        plan.evenRight = plan.even + (x + h);
        plan.oddLeft = plan.odd + (x - h);
        plan.oddRight = plan.odd + (x + h);
    } else {
        // 2x − bpp is odd entry x − h − 1, 2x + bpp odd entry x + h; 2x + 1 − bpp is even entry
        // x − h, 2x + 1 + bpp even entry x + h + 1.
        plan.evenLeft = plan.odd + (x - h - 1);
        plan.evenRight = plan.odd + (x + h);
        plan.oddLeft = plan.even + (x - h);
        plan.oddRight = plan.even + (x + h + 1);
    }
    return plan;
}

}  // namespace

}  // namespace s120
