/*
 * Reverses each scan line in place up to its last 16 units, then fills those 16 from the memory 16
 * units further on, which for full-length lines is the start of the next line. The two entry
 * points walk the block in ascending order and pick a colour or grey routine for 8-bit or 16-bit
 * samples. That order matters: a line's tail must read the next line before it is mirrored. After
 * the last line, 16 more units must be readable.
 */
#include "image/mirror_and_shift.h"

#include <algorithm>
#include <cstring>

namespace s120 {

namespace {

constexpr uint32_t kShiftUnits = 16;

// Unit u ends up with bytes 0 and 2 of unit (units - 17 - u) for the units that stay within
// the line, and with those of the memory 16 units further on for the last 16.
void MirrorAndShiftColour(uint8_t* line, uint32_t lineBytes) {
    const uint32_t units = lineBytes / 3;
    // A line of 16 units or fewer has no mirrored part, and all its units come from further on.
    // With 20 units, inner is 4: units 0 and 3 swap, 1 and 2 swap, and units 4 to 19 are read from
    // 20 to 35.
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    uint8_t* front = line;
    uint8_t* back = line + 3 * size_t{inner};
    for (uint32_t u = 0; u < inner / 2; ++u) {
        back -= 3;
        // Byte 1 of each unit is left in place; only bytes 0 and 2 move.
        std::swap(front[0], back[0]);
        std::swap(front[2], back[2]);
        front += 3;
    }
    for (uint32_t u = inner; u < units; ++u) {
        line[3 * u] = line[3 * (u + kShiftUnits)];
        line[3 * u + 2] = line[3 * (u + kShiftUnits) + 2];
    }
}

uint64_t SwapBytes(uint64_t x) {
#if defined(__GNUC__)
    return __builtin_bswap64(x);
#else
    uint64_t y = 0;
    for (int i = 0; i < 8; ++i, x >>= 8)
        y = (y << 8) | (x & 0xFF);
    // The lowest byte of x enters y first and is pushed to the top by the later rounds.
    return y;
#endif
}

// Reverses bytes [0, n): eight-byte words from both ends, byte-swapped, then the middle.
void ReverseBytes(uint8_t* bytes, uint32_t n) {
    uint8_t* front = bytes;
    uint8_t* back = bytes + n;
    // At least 16 bytes must remain, or the two words would overlap. For n = 37 two rounds leave 5
    // bytes for std::reverse.
    while (back - front >= 16) {
        back -= 8;
        uint64_t a, b;
        std::memcpy(&a, front, 8);
        std::memcpy(&b, back, 8);
        a = SwapBytes(a);
        b = SwapBytes(b);
        std::memcpy(front, &b, 8);
        std::memcpy(back, &a, 8);
        front += 8;
    }
    std::reverse(front, back);
}

void MirrorAndShiftGrey(uint8_t* line, uint32_t lineBytes) {
    const uint32_t inner = lineBytes > kShiftUnits ? lineBytes - kShiftUnits : 0;
    ReverseBytes(line, inner);
    for (uint32_t j = inner; j < lineBytes; ++j)
        line[j] = line[j + kShiftUnits];
}

// 16-bit samples, moved as whole two-byte words.
void CopySample(uint8_t* to, const uint8_t* from) {
    std::memcpy(to, from, 2);
}

void SwapSamples(uint8_t* a, uint8_t* b) {
    uint8_t t[2];
    // Copying through memcpy keeps the byte order within a sample and needs no alignment.
    std::memcpy(t, a, 2);
    std::memcpy(a, b, 2);
    std::memcpy(b, t, 2);
}

// Pixels of three samples: samples 0 and 2 mirrored and 16 pixels out of step, sample 1 as is.
void MirrorAndShiftColour16(uint8_t* line, uint32_t lineBytes) {
    const uint32_t units = lineBytes / 6;
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    for (uint32_t u = 0; u < inner / 2; ++u) {
        uint8_t* front = line + 6 * size_t{u};
        uint8_t* back = line + 6 * size_t{inner - 1 - u};
        SwapSamples(front, back);
        // Offset 4 is sample 2; sample 1, at offset 2, stays put.
        SwapSamples(front + 4, back + 4);
    }
    for (uint32_t u = inner; u < units; ++u) {
        CopySample(line + 6 * size_t{u}, line + 6 * size_t{u + kShiftUnits});
        CopySample(line + 6 * size_t{u} + 4, line + 6 * size_t{u + kShiftUnits} + 4);
    }
}

void MirrorAndShiftGrey16(uint8_t* line, uint32_t lineBytes) {
    const uint32_t samples = lineBytes / 2;
    const uint32_t inner = samples > kShiftUnits ? samples - kShiftUnits : 0;
    for (uint32_t j = 0; j < inner / 2; ++j)
        SwapSamples(line + 2 * size_t{j}, line + 2 * size_t{inner - 1 - j});
    for (uint32_t j = inner; j < samples; ++j)
        CopySample(line + 2 * size_t{j}, line + 2 * size_t{j + kShiftUnits});
}

}  // namespace

void MirrorAndShiftLines16(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour) {
    for (uint32_t i = 0; i < lineCount; ++i) {
        uint8_t* line = lines + size_t{i} * lineBytes;
        if (colour) {
            MirrorAndShiftColour16(line, lineBytes);
        } else {
            MirrorAndShiftGrey16(line, lineBytes);
        }
    }
}

void MirrorAndShiftLines(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour) {
    for (uint32_t i = 0; i < lineCount; ++i) {
        uint8_t* line = lines + size_t{i} * lineBytes;
        if (colour) {
            MirrorAndShiftColour(line, lineBytes);
        } else {
            MirrorAndShiftGrey(line, lineBytes);
        }
    }
}

}  // namespace s120
