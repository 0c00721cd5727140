// What the scaling's loops share at every level (scale_lines.cpp and the files of x86/): the
// records of the columns and windows ScaleLines prepares for them, and the plain loops they
// leave the bytes without a window to.
#pragma once

#include <cstdint>

namespace s120 {

// A group or step of output bytes whose sources do not fit a window.
constexpr uint32_t kNoWindow = UINT32_MAX;

// The source columns per output byte, for the vector loops.
struct ByteColumns {
    const double* weightLeft;
    const double* weightRight;
    const uint32_t* left;
    const uint32_t* right;
    const uint32_t* windowStarts;
    const uint8_t* windowOffsets;  // per group: eight left, then eight right offsets
    uint32_t gatherBytes;
};

// A line in integers: each output is (up · h0 + down · h1) >> shift, where h0 and h1 are the
// two rows' (one - wr) · left + wr · right, `one` being 2^columnBits and up and down the row
// weights 1 - fy and fy times 2^b (down 0 when fy is 0, the second row then not read).
struct WholeLine {
    uint32_t one;
    uint32_t up;
    uint32_t down;
    uint32_t shift;
    uint32_t columnBits;  // one = 2^columnBits
    uint32_t lineBits;    // up + down = 2^lineBits
};

// The source windows per group of eight output bytes, for the vector loops, and the integer
// weights per output byte.
struct PairColumns {
    const uint8_t* weights;  // per output byte: left weight, right weight
    const uint8_t* masks;    // per group of eight: the shuffle of the left and right sources
    const uint32_t* starts;  // per group: the source window's start, or kNoWindow
    const uint32_t* left;
    const uint32_t* right;
};

// The 64-byte source windows per 32 output bytes, for the AVX-512 integer loop.
struct StepWindows {
    const uint8_t* indices;  // per step: the permute of the left and right sources
    const uint32_t* starts;  // per step: the two windows' starts, the first kNoWindow if none
    const uint8_t* weights;  // per output byte: left weight, right weight
};

// Internal to each file that includes them, as when the stage's loops were all in one file:
// the compiler inlines these or not as it did then, and knows which registers a call to one
// clobbers, so that a vector loop that calls one for a rare step keeps its constants in
// registers.
namespace {

// Output bytes [first, end) by the plain formula, from the per-byte columns.
[[maybe_unused]] void ScaleBytesPlain(const uint8_t* r0, const uint8_t* r1, double fy,
                                      const ByteColumns& c, uint32_t first, uint32_t end,
                                      uint8_t* out) {
    const double fyUp = 1.0 - fy;
    for (uint32_t j = first; j < end; ++j) {
        const double w00 = c.weightLeft[j] * fyUp;
        const double w01 = c.weightRight[j] * fyUp;
        double v = w00 * r0[c.left[j]] + w01 * r0[c.right[j]];
        if (fy != 0.0) {
            const double w10 = c.weightLeft[j] * fy;
            const double w11 = c.weightRight[j] * fy;
            v = v + w10 * r1[c.left[j]] + w11 * r1[c.right[j]];
        }
        out[j] = static_cast<uint8_t>(static_cast<int32_t>(v));
    }
}

// Output bytes [first, end) in integers, from the per-byte columns.
[[maybe_unused]] void ScaleBytesWhole(const uint8_t* r0, const uint8_t* r1, const WholeLine& w,
                                      const PairColumns& c, uint32_t first, uint32_t end,
                                      uint8_t* out) {
    for (uint32_t j = first; j < end; ++j) {
        const uint32_t wl = c.weights[2 * j];
        const uint32_t wr = c.weights[2 * j + 1];
        uint32_t v = w.up * (wl * r0[c.left[j]] + wr * r0[c.right[j]]);
        if (w.down != 0)
            v += w.down * (wl * r1[c.left[j]] + wr * r1[c.right[j]]);
        out[j] = static_cast<uint8_t>(v >> w.shift);
    }
}

}  // namespace

}  // namespace s120
