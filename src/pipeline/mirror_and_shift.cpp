#include "pipeline/mirror_and_shift.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "pipeline/vector_loops.h"

namespace s120 {

namespace {

constexpr uint32_t kShiftUnits = 16;

// 16-bit lines move whole little-endian samples: a colour pixel is three samples, of which
// samples 0 and 2 are mirrored and 16 pixels out of step with sample 1.
void CopySample(uint8_t* to, const uint8_t* from) {
    std::memcpy(to, from, 2);
}

void SwapSamples(uint8_t* a, uint8_t* b) {
    uint8_t t[2];
    std::memcpy(t, a, 2);
    std::memcpy(a, b, 2);
    std::memcpy(b, t, 2);
}

// The mirrored range of a 16-bit line from `done` units (colour) or samples (grey) at both
// ends inwards, then the shift; a vector loop did the `done` at both ends.
void FinishColour16(uint8_t* line, uint32_t lineBytes, uint32_t done) {
    const uint32_t units = lineBytes / 6;
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    for (uint32_t u = done; u < inner / 2; ++u) {
        uint8_t* front = line + 6 * size_t{u};
        uint8_t* back = line + 6 * size_t{inner - 1 - u};
        SwapSamples(front, back);
        SwapSamples(front + 4, back + 4);
    }
    for (uint32_t u = inner; u < units; ++u) {
        CopySample(line + 6 * size_t{u}, line + 6 * size_t{u + kShiftUnits});
        CopySample(line + 6 * size_t{u} + 4, line + 6 * size_t{u + kShiftUnits} + 4);
    }
}

void FinishGrey16(uint8_t* line, uint32_t lineBytes, uint32_t done) {
    const uint32_t samples = lineBytes / 2;
    const uint32_t inner = samples > kShiftUnits ? samples - kShiftUnits : 0;
    for (uint32_t j = done; j < inner / 2; ++j)
        SwapSamples(line + 2 * size_t{j}, line + 2 * size_t{inner - 1 - j});
    for (uint32_t j = inner; j < samples; ++j)
        CopySample(line + 2 * size_t{j}, line + 2 * size_t{j + kShiftUnits});
}

uint64_t SwapBytes(uint64_t x) {
#if defined(__GNUC__)
    return __builtin_bswap64(x);
#else
    uint64_t y = 0;
    for (int i = 0; i < 8; ++i, x >>= 8)
        y = (y << 8) | (x & 0xFF);
    return y;
#endif
}

// Reverses bytes [0, n): eight-byte words from both ends, byte-swapped, then the middle.
void ReverseBytes(uint8_t* bytes, uint32_t n) {
    uint8_t* front = bytes;
    uint8_t* back = bytes + n;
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

// 8-bit lines: the same, with `done` units (colour) or bytes (grey) at both ends of the
// mirrored range already in place by a vector loop.
void FinishColour8(uint8_t* line, uint32_t lineBytes, uint32_t done) {
    const uint32_t units = lineBytes / 3;
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    uint8_t* front = line + 3 * size_t{done};
    uint8_t* back = line + 3 * size_t{inner - done};
    for (uint32_t u = done; u < inner / 2; ++u) {
        back -= 3;
        std::swap(front[0], back[0]);
        std::swap(front[2], back[2]);
        front += 3;
    }
    for (uint32_t u = inner; u < units; ++u) {
        line[3 * u] = line[3 * (u + kShiftUnits)];
        line[3 * u + 2] = line[3 * (u + kShiftUnits) + 2];
    }
}

void FinishGrey8(uint8_t* line, uint32_t lineBytes, uint32_t done) {
    const uint32_t inner = lineBytes > kShiftUnits ? lineBytes - kShiftUnits : 0;
    ReverseBytes(line + done, inner - 2 * done);
    for (uint32_t j = inner; j < lineBytes; ++j)
        line[j] = line[j + kShiftUnits];
}

// The window [first, end) of units of a line, mirrored and shifted, to `out` (unit `first` at
// out[0]), from unit `from` on. Unit u takes its moved samples from unit inner - 1 - u of the
// raw line, or u + 16 from the shifted range, and its kept ones (colour: the middle sample)
// from itself.
template <uint32_t SampleBytes, bool Colour>
void MirrorWindowPlain(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                       uint32_t from, uint8_t* out) {
    constexpr uint32_t kUnitBytes = Colour ? 3 * SampleBytes : SampleBytes;
    const uint32_t stop = std::max(from, std::min(end, inner));
    auto put = [&](uint32_t u, uint32_t source) {
        uint8_t* o = out + kUnitBytes * size_t{u - first};
        const uint8_t* s = line + kUnitBytes * size_t{source};
        std::memcpy(o, s, SampleBytes);
        if constexpr (Colour) {
            std::memcpy(o + SampleBytes, line + kUnitBytes * size_t{u} + SampleBytes, SampleBytes);
            std::memcpy(o + 2 * SampleBytes, s + 2 * SampleBytes, SampleBytes);
        }
    };
    uint32_t u = from;
    if constexpr (Colour) {
        // A unit in one word of the next power-of-two size: the moved samples from the
        // mirrored unit, the middle from its own, stored whole while the next unit writes its
        // bytes again (the word's last bytes, read behind a mirrored unit, lie in the line).
        using Word = std::conditional_t<SampleBytes == 1, uint32_t, uint64_t>;
        constexpr uint8_t kMovedBytes[8] = {
            0xFF, SampleBytes == 2 ? 0xFF : 0, SampleBytes == 1 ? 0xFF : 0, 0, 0xFF, 0xFF, 0, 0};
        Word moved;
        std::memcpy(&moved, kMovedBytes, sizeof moved);
        for (; u < stop && u + 1 < end; ++u) {
            Word a, b;
            std::memcpy(&a, line + kUnitBytes * size_t{inner - 1 - u}, sizeof a);
            std::memcpy(&b, line + kUnitBytes * size_t{u}, sizeof b);
            const Word v = (a & moved) | (b & ~moved);
            std::memcpy(out + kUnitBytes * size_t{u - first}, &v, sizeof v);
        }
    } else if constexpr (SampleBytes == 1) {
        for (; u + 8 <= stop; u += 8) {
            uint64_t a;
            std::memcpy(&a, line + size_t{inner - 8 - u}, 8);
            a = SwapBytes(a);
            std::memcpy(out + size_t{u - first}, &a, 8);
        }
    } else {
        for (; u + 4 <= stop; u += 4) {
            uint64_t a;
            std::memcpy(&a, line + 2 * size_t{inner - 4 - u}, 8);
            a = SwapBytes(a);  // four samples reversed, each with its bytes swapped
            a = ((a >> 8) & 0x00FF00FF00FF00FFu) | ((a & 0x00FF00FF00FF00FFu) << 8);
            std::memcpy(out + 2 * size_t{u - first}, &a, 8);
        }
    }
    for (; u < stop; ++u)
        put(u, inner - 1 - u);
    for (; u < end; ++u)
        put(u, u + kShiftUnits);
}

}  // namespace

void MirrorAndShiftLines(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                         uint32_t bytesPerSample, VectorLevel level) {
    const VectorLoops& loops = LoopsFor(level);
    if (bytesPerSample != 1) {
        const uint32_t samples = colour ? lineBytes / 6 : lineBytes / 2;
        const uint32_t inner = samples > kShiftUnits ? samples - kShiftUnits : 0;
        const MirrorLoop mirror = colour ? loops.mirrorColour16 : loops.mirrorGrey16;
        for (uint32_t i = 0; i < lineCount; ++i) {
            uint8_t* line = lines + size_t{i} * lineBytes;
            const uint32_t done = mirror ? mirror(line, inner) : 0;
            if (colour) {
                FinishColour16(line, lineBytes, done);
            } else {
                FinishGrey16(line, lineBytes, done);
            }
        }
        return;
    }
    const uint32_t units = colour ? lineBytes / 3 : lineBytes;
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    const MirrorLoop mirror = colour ? loops.mirrorColour8 : loops.mirrorGrey8;
    for (uint32_t i = 0; i < lineCount; ++i) {
        uint8_t* line = lines + size_t{i} * lineBytes;
        const uint32_t done = mirror ? mirror(line, inner) : 0;
        if (colour) {
            FinishColour8(line, lineBytes, done);
        } else {
            FinishGrey8(line, lineBytes, done);
        }
    }
}

void MirrorAndShiftWindow(uint8_t* line, uint32_t lineBytes, bool colour, uint32_t bytesPerSample,
                          uint32_t firstByte, uint32_t windowBytes, uint8_t* out,
                          VectorLevel level) {
    const uint32_t sampleBytes = bytesPerSample == 1 ? 1 : 2;
    const VectorLoops& loops = LoopsFor(level);
    const MirrorWindowLoop window =
        colour ? (sampleBytes == 1 ? loops.mirrorWindowColour8 : loops.mirrorWindowColour16)
               : (sampleBytes == 1 ? loops.mirrorWindowGrey8 : loops.mirrorWindowGrey16);
    // Without vector loops for the window, 8-bit and colour lines are had quicker by mirroring
    // the line in place and copying the window.
    if (window == nullptr && (colour || sampleBytes == 1)) {
        MirrorAndShiftLines(line, 1, lineBytes, colour, sampleBytes, level);
        std::memcpy(out, line + firstByte, windowBytes);
        return;
    }
    const uint32_t unitBytes = (colour ? 3 : 1) * sampleBytes;
    const uint32_t units = lineBytes / unitBytes;
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    const uint32_t first = std::min(firstByte / unitBytes, units);
    const uint32_t end = std::min(first + windowBytes / unitBytes, units);
    const uint32_t from = window ? window(line, inner, first, end, first, out) : first;
    if (colour) {
        if (sampleBytes == 1) {
            MirrorWindowPlain<1, true>(line, inner, first, end, from, out);
        } else {
            MirrorWindowPlain<2, true>(line, inner, first, end, from, out);
        }
    } else if (sampleBytes == 1) {
        MirrorWindowPlain<1, false>(line, inner, first, end, from, out);
    } else {
        MirrorWindowPlain<2, false>(line, inner, first, end, from, out);
    }
}

}  // namespace s120
