// Shading, mirror and shift, crop, gamma and one-bit conversion on hand-made lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "image/reference_stages.h"
#include "image/vector_levels.h"
#include "pipeline/apply_gamma.h"
#include "pipeline/mirror_and_shift.h"
#include "pipeline/one_bit_conversion.h"
#include "pipeline/shading.h"
#include "support/failing_memory.h"

namespace s120 {
namespace {

struct ShadingCase {
    const char* name;
    uint16_t dark;
    uint16_t white;
    uint8_t byte;
    uint8_t expected;
};

// One grey line of 8-bit samples, every shaded position with the same references.
TEST(Shading, ExamplesOfEightBitSamples) {
    const ShadingCase cases[] = {
        {"at the white level", 0x1000, 0xB000, 0xB0, 200},
        {"at the dark level", 0x1000, 0xB000, 0x10, 2},
        {"slightly below the dark level", 0x1000, 0xB000, 0x0F, 0},
        {"far below the dark level", 0x8000, 0xB000, 0x00, 2},
        {"above the white level, clipped", 0x0000, 0x1000, 0xFF, 255},
        {"white equal to dark", 0x4000, 0x4000, 0x80, 2},
        {"white below dark", 0x8000, 0x4000, 0x10, 2},
        {"white one step above dark", 0x4000, 0x4001, 0x41, 255},
    };
    test::FailingMemory memory;
    for (const ShadingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t r = 64;
        std::vector<uint8_t> line(r, c.byte);
        std::vector<uint16_t> dark(r, c.dark), white(r, c.white);
        ShadingCorrection shading(memory);
        shading.Apply(line.data(), 1, r, false, 1, {dark.data(), white.data(), r});
        for (uint32_t k = 0; k < r - 16; ++k)
            ASSERT_EQ(line[k], c.expected) << "byte " << k;
        for (uint32_t k = r - 16; k < r; ++k)
            ASSERT_EQ(line[k], c.byte) << "unshaded " << k;
    }
}

// 16-bit samples are corrected as a whole, one table entry per sample, and stay 16-bit.
TEST(Shading, SixteenBitSamplesUseOneEntryEach) {
    test::FailingMemory memory;
    const uint32_t pixels = 40;
    const uint32_t r = pixels * 6;  // 48-bit colour
    std::vector<uint16_t> dark(pixels * 3, 0x1000), white(pixels * 3, 0xB000);
    dark[1] = 0x3000;   // sample 1: its own dark level
    white[2] = 0x1000;  // sample 2: no usable gain
    std::vector<uint8_t> line(r);
    auto put = [&](uint32_t k, uint16_t v) {
        line[2 * k] = static_cast<uint8_t>(v);
        line[2 * k + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto get = [&](uint32_t k) { return uint32_t{line[2 * k]} | uint32_t{line[2 * k + 1]} << 8; };
    for (uint32_t k = 0; k < pixels * 3; ++k)
        put(k, 0xB000);
    put(1, 0x3000);
    put(3, 0x1000);
    put(4, 0x6000);
    ShadingCorrection shading(memory);
    shading.Apply(line.data(), 1, r, true, 2, {dark.data(), white.data(), dark.size()});
    EXPECT_EQ(get(0), 51200u);                             // white level → white target
    EXPECT_EQ(get(1), 512u);                               // dark level → black floor
    EXPECT_EQ(get(2), 512u);                               // white not above dark
    EXPECT_EQ(get(3), 512u);                               // dark level
    EXPECT_EQ(get(4), 512u + 0x5000u * 50688u / 0xA000u);  // halfway: exact in binary
    // The last 48 bytes (the last 8 pixels) are left as they are.
    const uint32_t shaded = ShadedSamplesPerLine(r, true, 2);
    EXPECT_EQ(shaded, pixels * 3 - 24);
    for (uint32_t k = shaded; k < pixels * 3; ++k)
        EXPECT_EQ(get(k), 0xB000u) << k;
}

// Without room for its gains, or for the tables of the vector loops (the fits of 8-bit samples
// and their list of entries without one, the limits of 16-bit samples and their shifted dark
// levels: the 4th and 5th allocations), the correction still computes every sample the same way.
TEST(Shading, SameResultWithoutItsGainBuffer) {
    std::mt19937 random(7);
    for (uint32_t sampleBytes : {1u, 2u}) {
        const uint32_t r = 300 * 3 * sampleBytes;
        const uint32_t entries = 300 * 3;
        std::vector<uint16_t> dark(entries), white(entries);
        for (uint32_t k = 0; k < entries; ++k) {
            dark[k] = static_cast<uint16_t>(random());
            white[k] = static_cast<uint16_t>(random());
        }
        dark[40] = 100;  // a steep gain: an 8-bit entry without a fit
        white[40] = 150;
        std::vector<uint8_t> raw(r * 4);
        for (auto& b : raw)
            b = static_cast<uint8_t>(random());
        test::FailingMemory memory;
        auto fast = raw;
        ShadingCorrection a(memory);
        a.Apply(fast.data(), 4, r, true, sampleBytes, {dark.data(), white.data(), entries});
        for (uint32_t failing : {0u, 4u, 5u}) {
            test::FailingMemory broken;
            if (failing == 0) {
                broken.FailAll(true);
            } else {
                broken.FailAllocation(failing);
            }
            auto slow = raw;
            ShadingCorrection b(broken);
            b.Apply(slow.data(), 4, r, true, sampleBytes, {dark.data(), white.data(), entries});
            EXPECT_EQ(fast, slow) << sampleBytes << " " << failing;
            // Read from lines elsewhere, as from a ring slot.
            std::vector<uint8_t> apart(raw.size(), 0xA5);
            b.Apply(raw.data(), apart.data(), 4, r, true, sampleBytes,
                    {dark.data(), white.data(), entries});
            EXPECT_EQ(fast, apart) << sampleBytes << " " << failing << " from a source";
        }
    }
}

// The gains are kept from block to block; tables with new contents (even in the same memory)
// get new ones.
TEST(Shading, NoticesNewTableContents) {
    test::FailingMemory memory;
    const uint32_t r = 64;
    std::vector<uint16_t> dark(r, 0x1000), white(r, 0xB000);
    ShadingCorrection shading(memory);
    std::vector<uint8_t> line(r, 0xB0);
    shading.Apply(line.data(), 1, r, false, 1, {dark.data(), white.data(), r});
    EXPECT_EQ(line[0], 200);
    std::fill(white.begin(), white.end(), 0x5000);  // white now at 0x50: 0x30 is half-way
    std::fill(line.begin(), line.end(), 0x30);
    shading.Apply(line.data(), 1, r, false, 1, {dark.data(), white.data(), r});
    EXPECT_EQ(line[0], (512 + 50688 / 2) / 256);
    // The same tables for 16-bit samples, then for 8-bit ones again: each depth gets the tables
    // it reads.
    std::vector<uint8_t> wide(2 * r);
    for (uint32_t k = 0; k < r; ++k)
        wide[2 * k + 1] = 0x30;
    shading.Apply(wide.data(), 1, 2 * r, false, 2, {dark.data(), white.data(), r});
    EXPECT_EQ(wide[0] | wide[1] << 8, 512 + 50688 / 2);
    std::fill(line.begin(), line.end(), 0x30);
    shading.Apply(line.data(), 1, r, false, 1, {dark.data(), white.data(), r});
    EXPECT_EQ(line[0], (512 + 50688 / 2) / 256);
}

// Every byte value through many reference pairs, including those whose gains are exact in
// binary (where results land exactly on level boundaries), some whose results land there
// although their gains are not, and the degenerate ones.
TEST(Shading, EveryByteValueMatchesThePlainVersion) {
    std::mt19937 random(99);
    std::vector<uint16_t> dark, white;
    // Gains not exact in binary whose results land exactly on a level boundary for one byte
    // value (105, 47, 147, 173, 55): the double formula may come out just below it. Each fills
    // whole vector steps, so that no other position sends the step down the exact path.
    for (uint32_t w : {0x6040u, 0x60F0u, 0x9798u, 0xB268u, 0xB580u}) {
        dark.insert(dark.end(), 16, 0);
        white.insert(white.end(), 16, static_cast<uint16_t>(w));
    }
    // Extreme levels, dark levels on a byte boundary (the dark level itself is a sample), and
    // gains of 1, 2 and 512 exactly, just below 1 and near the largest.
    for (uint32_t d : {0u, 1u, 0x0100u, 0x0C00u, 0x1000u, 0x4000u, 0xFF00u, 0xFFFEu, 0xFFFFu}) {
        for (uint32_t span : {0u, 1u, 2u, 99u, 198u, 256u, 4096u, 0x2000u, 0x6300u, 0xA000u,
                              0xC600u, 0xC601u, 0xFFFFu}) {
            dark.push_back(static_cast<uint16_t>(d));
            white.push_back(static_cast<uint16_t>(std::min(d + span, 0xFFFFu)));
        }
    }
    while (dark.size() < 2048) {
        dark.push_back(static_cast<uint16_t>(random() % 0x4000));
        white.push_back(static_cast<uint16_t>(random() % 0x10000));
    }
    // Spans with many samples on exact levels, where the double formula comes out on the level
    // for some and just below it for others: no single integer form of the AVX2 loop gives all
    // of them, so those entries are computed in double: a hundred, over several strips of entries.
    const std::pair<uint16_t, uint16_t> mixed[] = {{0, 23232},    {488, 39296}, {1952, 51584},
                                                   {7808, 57440}, {0, 34560},   {3904, 53536}};
    for (size_t i = 0; i < 100; ++i) {
        const size_t at = 500 + 15 * i;
        dark[at] = mixed[i % std::size(mixed)].first;
        white[at] = mixed[i % std::size(mixed)].second;
    }
    PixelChainSettings s;
    s.hwColourMode = 2;
    s.hwBitsPerPixel = 8;
    s.hwPixels = static_cast<uint32_t>(dark.size()) + 16;
    const uint32_t r = s.RawLineBytes();
    dark.resize(r, 0);
    white.resize(r, 0);
    std::vector<uint8_t> lines(size_t{r} * 256);
    for (uint32_t b = 0; b < 256; ++b)
        std::fill_n(lines.begin() + size_t{b} * r, r, b);
    auto plain = lines;
    test::reference::Shade(plain.data(), 256, s, dark, white);
    test::FailingMemory memory;
    for (VectorLevel level : test::VectorLevels()) {
        auto fast = lines;
        ShadingCorrection shading(memory);
        shading.UseVectorLevel(level);
        shading.Apply(fast.data(), 256, r, false, 1, {dark.data(), white.data(), r});
        for (size_t k = 0; k < fast.size(); ++k) {
            ASSERT_EQ(fast[k], plain[k])
                << "byte " << k / r << ", dark " << dark[k % r] << ", white " << white[k % r] << " "
                << VectorLevelName(level);
        }
    }
}

// Every 16-bit sample value through entries at the edges: extreme levels, white not above dark,
// the smallest spans (the steepest gains, most samples clipped at 65535) and the largest.
TEST(Shading, EverySixteenBitSampleMatchesThePlainVersion) {
    std::mt19937 random(5);
    std::vector<uint16_t> dark, white;
    for (uint32_t d : {0u, 1u, 0x0C00u, 0x1234u, 0x8000u, 0xFFFEu, 0xFFFFu}) {
        for (uint32_t w : {0u, 0x0C01u, 0x4000u, 0xC800u, 0xD000u, 0xFFFFu}) {
            dark.push_back(static_cast<uint16_t>(d));
            white.push_back(static_cast<uint16_t>(w));
        }
        for (uint32_t span : {1u, 2u, 99u, 198u, 0xC600u}) {
            dark.push_back(static_cast<uint16_t>(d));
            white.push_back(static_cast<uint16_t>(std::min(d + span, 0xFFFFu)));
        }
    }
    // All the edge entries within whole steps of 32 samples, then a step of 16 and one of 8.
    while (dark.size() % 32 != 24) {
        dark.push_back(static_cast<uint16_t>(0x0800 + random() % 0x1000));
        white.push_back(static_cast<uint16_t>(0xB000 + random() % 0x4F00));
    }
    PixelChainSettings s;
    s.hwColourMode = 2;
    s.hwBitsPerPixel = 16;
    s.hwPixels = static_cast<uint32_t>(dark.size()) + 8;  // the last 8 samples are not shaded
    const uint32_t r = s.RawLineBytes();
    dark.resize(s.hwPixels, 0);
    white.resize(s.hwPixels, 0);
    const uint32_t lineCount = 65536;
    std::vector<uint8_t> lines(size_t{r} * lineCount);
    for (uint32_t v = 0; v < lineCount; ++v) {
        for (uint32_t k = 0; k < s.hwPixels; ++k) {
            lines[size_t{v} * r + 2 * k] = static_cast<uint8_t>(v);
            lines[size_t{v} * r + 2 * k + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    auto plain = lines;
    test::reference::Shade(plain.data(), lineCount, s, dark, white);
    test::FailingMemory memory;
    for (VectorLevel level : test::VectorLevels()) {
        auto fast = lines;
        ShadingCorrection shading(memory);
        shading.UseVectorLevel(level);
        shading.Apply(fast.data(), lineCount, r, false, 2,
                      {dark.data(), white.data(), dark.size()});
        for (size_t k = 0; k < fast.size(); k += 2) {
            ASSERT_TRUE(fast[k] == plain[k] && fast[k + 1] == plain[k + 1])
                << "sample " << k / r << ", dark " << dark[k % r / 2] << ", white "
                << white[k % r / 2] << " " << VectorLevelName(level);
        }
    }
}

TEST(Shading, MatchesThePlainVersionOnRandomLines) {
    std::mt19937 random(11);
    test::FailingMemory memory;
    struct Mode {
        uint8_t colourMode;
        uint8_t bits;
        uint32_t pixels;
    };
    for (VectorLevel level : test::VectorLevels())
        for (const Mode m :
             {Mode{4, 24, 2568}, Mode{4, 48, 1000}, Mode{2, 8, 5120}, Mode{2, 16, 999}}) {
            PixelChainSettings s;
            s.hwColourMode = m.colourMode;
            s.hwBitsPerPixel = m.bits;
            s.hwPixels = m.pixels;
            const uint32_t r = s.RawLineBytes();
            const uint32_t entries = m.pixels * (m.colourMode == 4 ? 3 : 1);
            std::vector<uint16_t> dark(entries), white(entries);
            for (uint32_t k = 0; k < entries; ++k) {
                // Mostly sensible references, some inverted or equal.
                dark[k] = static_cast<uint16_t>(random() % 0x3000);
                white[k] = static_cast<uint16_t>(random() % 8 == 0 ? random()
                                                                   : 0x8000 + random() % 0x7000);
            }
            std::vector<uint8_t> raw(size_t{r} * 3);
            for (auto& b : raw)
                b = static_cast<uint8_t>(random());
            auto fast = raw, plain = raw;
            ShadingCorrection shading(memory);
            shading.UseVectorLevel(level);
            const uint32_t sampleBytes = m.bits / 8 == 6 || m.bits == 16 ? 2 : 1;
            const ShadingTables tables{dark.data(), white.data(), entries};
            shading.Apply(fast.data(), 3, r, m.colourMode == 4, sampleBytes, tables);
            test::reference::Shade(plain.data(), 3, s, dark, white);
            EXPECT_EQ(fast, plain) << int(m.bits) << " " << VectorLevelName(level);
            // From lines elsewhere (left as they are) into lines that held something else.
            const auto source = raw;
            std::vector<uint8_t> apart(raw.size(), 0xA5);
            shading.Apply(raw.data(), apart.data(), 3, r, m.colourMode == 4, sampleBytes, tables);
            EXPECT_EQ(apart, plain) << int(m.bits) << " " << VectorLevelName(level);
            EXPECT_EQ(raw, source);
        }
}

// The levels lay out the fits of 8-bit samples differently: a correction whose level changes
// between blocks lays them out again, both ways.
TEST(Shading, KeepsToThePlainVersionWhenTheLevelChanges) {
    std::mt19937 random(13);
    PixelChainSettings s;
    s.hwColourMode = 4;
    s.hwBitsPerPixel = 24;
    s.hwPixels = 400;
    const uint32_t r = s.RawLineBytes();
    std::vector<uint16_t> dark(r), white(r);
    for (uint32_t k = 0; k < r; ++k) {
        dark[k] = static_cast<uint16_t>(random() % 0x3000);
        white[k] = static_cast<uint16_t>(0x8000 + random() % 0x7000);
    }
    std::vector<uint8_t> raw(size_t{r} * 2);
    for (auto& b : raw)
        b = static_cast<uint8_t>(random());
    auto plain = raw;
    test::reference::Shade(plain.data(), 2, s, dark, white);
    test::FailingMemory memory;
    ShadingCorrection shading(memory);
    const std::vector<VectorLevel> levels = test::VectorLevels();
    for (size_t i = 0; i < 2 * levels.size(); ++i) {  // up, then down again
        const VectorLevel level = levels[i < levels.size() ? i : 2 * levels.size() - 1 - i];
        auto fast = raw;
        shading.UseVectorLevel(level);
        shading.Apply(fast.data(), 2, r, true, 1, {dark.data(), white.data(), r});
        EXPECT_EQ(fast, plain) << VectorLevelName(level);
    }
}

// Output positions after mirror, shift and crop with cropLeft 0, for colour and grey.
TEST(MirrorAndShift, PutsRawPixelsInReadingOrder) {
    const uint32_t pixels = 64;
    // Colour: byte b of raw pixel p holds a code for (p, b); the slack holds a marker.
    {
        const uint32_t r = pixels * 3;
        std::vector<uint8_t> block(2 * r + 48, 0xEE);
        for (uint32_t line = 0; line < 2; ++line) {
            for (uint32_t p = 0; p < pixels; ++p) {
                for (uint32_t b = 0; b < 3; ++b)
                    block[line * r + 3 * p + b] = static_cast<uint8_t>(p);
            }
        }
        MirrorAndShiftLines(block.data(), 2, r, true);
        for (uint32_t line = 0; line < 2; ++line) {
            for (uint32_t p = 0; p + 16 < pixels; ++p) {
                const uint8_t* px = &block[line * r + 3 * p];
                ASSERT_EQ(px[1], p);
                ASSERT_EQ(px[0], pixels - 17 - p);
                ASSERT_EQ(px[2], pixels - 17 - p);
            }
        }
        // The last 16 units of the first line come from the next raw line (unmirrored), those
        // of the last line from the slack.
        EXPECT_EQ(block[3 * (pixels - 16)], 0);
        EXPECT_EQ(block[3 * (pixels - 1) + 2], 15);
        EXPECT_EQ(block[r + 3 * (pixels - 1)], 0xEE);
    }
    // Grey: output pixel p from raw byte R - 17 - p.
    {
        const uint32_t r = pixels;
        std::vector<uint8_t> block(r + 16, 0xEE);
        for (uint32_t p = 0; p < r; ++p)
            block[p] = static_cast<uint8_t>(p);
        MirrorAndShiftLines(block.data(), 1, r, false);
        for (uint32_t p = 0; p + 16 < r; ++p)
            ASSERT_EQ(block[p], r - 17 - p);
        for (uint32_t p = r - 16; p < r; ++p)
            ASSERT_EQ(block[p], 0xEE);
    }
}

// Line lengths around the vector chunks (8-bit: 21 and 5 colour units, 64 and 32 grey bytes
// from each end; 16-bit: 5 colour units, 16 grey samples) as well as the real ones. The
// buffer ends where the shift's reach ends.
TEST(MirrorAndShift, MatchesThePlainVersionOnRandomLines) {
    std::mt19937 random(3);
    for (VectorLevel level : test::VectorLevels())
        for (uint32_t sampleBytes : {1u, 2u})
            for (bool colour : {true, false}) {
                for (uint32_t r : {7704u, 2568u, 61344u, 10224u, 48u, 30u, 51u, 78u, 174u, 177u,
                                   189u, 17u, 80u, 143u, 144u, 151u,
                                   // 16-bit colour: 16 + 10k units and one either side
                                   6u * 25, 6u * 26, 6u * 27, 6u * 36, 6u * 37, 6u * 45,
                                   // 16-bit grey: 16 + 32k samples and one either side
                                   2u * 47, 2u * 48, 2u * 49, 2u * 79, 2u * 81, 2u * 112}) {
                    if ((colour && r % (3 * sampleBytes) != 0) || r % sampleBytes != 0)
                        continue;
                    const uint32_t lines = 5;
                    std::vector<uint8_t> block(size_t{r} * lines + 48 * sampleBytes);
                    for (auto& b : block)
                        b = static_cast<uint8_t>(random());
                    auto plain = block;
                    MirrorAndShiftLines(block.data(), lines, r, colour, sampleBytes, level);
                    test::reference::MirrorAndShift(plain.data(), lines, r, colour, sampleBytes);
                    ASSERT_EQ(block, plain) << colour << " " << r << " " << sampleBytes << " "
                                            << VectorLevelName(level);
                }
            }
}

// The out-of-place form against the in-place one followed by the crop: windows over the
// mirrored range, the shifted range and across both, at every chunk boundary near the ends.
// The line ends where the shift's reach ends and `out` holds the window only, so that a read
// or write past either shows under the sanitizers.
TEST(MirrorAndShift, WindowMatchesTheLineMirroredThenCropped) {
    std::mt19937 random(5);
    struct Window {
        uint32_t skipped;  // pixels left of the window
        uint32_t cutOff;   // pixels right of it
    };
    for (VectorLevel level : test::VectorLevels())
        for (uint32_t sampleBytes : {1u, 2u})
            for (bool colour : {true, false}) {
                const uint32_t unit = (colour ? 3 : 1) * sampleBytes;
                for (uint32_t pixels : {1u, 16u, 17u, 25u, 26u, 27u, 36u, 37u, 47u, 48u, 49u, 80u,
                                        81u, 112u, 113u, 2568u}) {
                    const uint32_t r = pixels * unit;
                    std::vector<uint8_t> line(r + 16 * unit);
                    for (auto& b : line)
                        b = static_cast<uint8_t>(random());
                    auto whole = line;
                    test::reference::MirrorAndShift(whole.data(), 1, r, colour, sampleBytes);
                    for (const Window w :
                         {Window{0, 0}, Window{1, 0}, Window{0, 1}, Window{3, 5}, Window{0, 16},
                          Window{0, 17}, Window{pixels - 16, 0}, Window{pixels - 17, 0},
                          Window{pixels / 2, 0}, Window{10, pixels / 3}, Window{pixels - 1, 0}}) {
                        if (w.skipped + w.cutOff >= pixels)
                            continue;
                        const uint32_t windowBytes = (pixels - w.skipped - w.cutOff) * unit;
                        std::vector<uint8_t> out(windowBytes);
                        auto raw = line;
                        MirrorAndShiftWindow(raw.data(), r, colour, sampleBytes, w.skipped * unit,
                                             windowBytes, out.data(), level);
                        const auto from = whole.begin() + w.skipped * unit;
                        ASSERT_TRUE(std::equal(out.begin(), out.end(), from))
                            << colour << " " << sampleBytes << " " << pixels << " " << w.skipped
                            << " " << w.cutOff << " " << VectorLevelName(level);
                    }
                }
            }
}

TEST(ApplyGamma, UsesTheChannelOfEachByte) {
    GammaLut lut;
    for (int i = 0; i < 256; ++i) {
        lut.table[0][i] = static_cast<uint16_t>(((255 - i) << 8) | 0xFF);  // inverts
        lut.table[1][i] = static_cast<uint16_t>(i << 8);                   // identity
        lut.table[2][i] = static_cast<uint16_t>((i / 2) << 8);             // halves
    }
    std::vector<uint8_t> colour = {10, 10, 10, 200, 200, 200};
    ApplyGamma(colour.data(), 2, 3, true, 0, lut);
    EXPECT_EQ(colour, (std::vector<uint8_t>{245, 10, 5, 55, 200, 100}));
    struct GreyCase {
        uint8_t channel;
        uint8_t expected;
    };
    for (GreyCase c : {GreyCase{1, 155}, GreyCase{2, 100}, GreyCase{3, 50}}) {
        std::vector<uint8_t> grey = {100, 100};
        ApplyGamma(grey.data(), 1, 2, false, c.channel, lut);
        EXPECT_EQ(grey, (std::vector<uint8_t>{c.expected, c.expected})) << int(c.channel);
    }
}

// 16-bit samples through the table of their own channel, whole: entry i is the level of the
// sample i × 256, a sample between entries takes the level between theirs by its low byte, one
// above the last entry that entry's level. (Taken byte by byte, a colour pixel's red high byte
// would go through the green table and the low bytes would become table levels.)
TEST(ApplyGamma, SixteenBitSamplesGoThroughTheirChannelsTableWhole) {
    GammaLut lut;
    for (int i = 0; i < 256; ++i) {
        lut.table[0][i] = static_cast<uint16_t>(((255 - i) << 8) | 0xFF);  // inverts
        lut.table[1][i] = static_cast<uint16_t>(i << 8);                   // identity
        lut.table[2][i] = static_cast<uint16_t>((i / 2) << 8);             // halves, in steps
    }
    auto wide = [](std::initializer_list<uint16_t> samples) {
        std::vector<uint8_t> bytes;
        for (uint16_t v : samples) {
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
        return bytes;
    };
    std::vector<uint8_t> colour = wide({0x0A80, 0x0A80, 0x0B40, 0xFF80, 0x1234, 0xFFFF});
    ApplyWideGamma(colour.data(), 1, 12, true, 0, lut);
    // Red 0x0A80: half-way from 0xF5FF to 0xF4FF; green as it is; blue 0x0B40: a quarter of
    // the way from entry 11 (0x0500) to entry 12 (0x0600). Above the last entry: its level.
    EXPECT_EQ(colour, wide({0xF57F, 0x0A80, 0x0540, 0x00FF, 0x1234, 0x7F00}));
    struct GreyCase {
        uint8_t channel;
        uint16_t expected;
    };
    for (GreyCase c : {GreyCase{1, 0x9B3F}, GreyCase{2, 0x64C0}, GreyCase{3, 0x3200}}) {
        std::vector<uint8_t> grey = wide({0x64C0, 0x64C0});
        ApplyWideGamma(grey.data(), 1, 4, false, c.channel, lut);
        EXPECT_EQ(grey, wide({c.expected, c.expected})) << int(c.channel);
    }
}

// The 16-bit gamma step against the plain version: random tables, colour and grey, every
// sample value at the ends of the tables and random ones between.
// Every sample value through random tables at every level, over lines whose lengths leave
// every kind of tail behind the vector steps: shorter than a step, a step and a few samples,
// steps starting on each channel, and colour lines that end in part of a pixel.
TEST(ApplyGamma, SixteenBitSamplesMatchThePlainVersion) {
    std::mt19937 random(23);
    GammaLut lut;
    for (auto& channel : lut.table) {
        for (auto& entry : channel)
            entry = static_cast<uint16_t>(random());
    }
    for (VectorLevel level : test::VectorLevels()) {
        for (uint32_t lineBytes : {6u * 1024, 30u, 42u, 6u * 17 + 2, 6u * 33 + 4}) {
            for (bool colour : {true, false}) {
                for (uint8_t channel : {1, 2, 3}) {
                    const uint32_t count = 6 * 65536 / lineBytes + 1;
                    std::vector<uint8_t> lines(size_t{count} * lineBytes);
                    for (size_t k = 0; k < lines.size() / 2; ++k) {
                        const uint32_t v = k < 65536 ? static_cast<uint32_t>(k) : random() & 0xFFFF;
                        lines[2 * k] = static_cast<uint8_t>(v);
                        lines[2 * k + 1] = static_cast<uint8_t>(v >> 8);
                    }
                    auto plain = lines;
                    ApplyWideGamma(lines.data(), count, lineBytes, colour, channel, lut, level);
                    test::reference::Gamma(plain.data(), count, lineBytes, colour, channel, lut, 2);
                    ASSERT_EQ(lines, plain) << VectorLevelName(level) << " " << lineBytes << " "
                                            << colour << " " << int(channel);
                }
            }
        }
    }
}

// Random tables, three different ones and one for all channels, over lines whose lengths
// leave every kind of tail behind the vector steps: shorter than one step, a step and a unit,
// a last step overlapping the one before (a vector step or one that mixes in scalar lookups),
// and colour lines that end in part of a unit.
TEST(ApplyGamma, MatchesThePlainVersionAtEveryLevel) {
    std::mt19937 random(21);
    GammaLut distinct, same;
    for (auto& channel : distinct.table) {
        for (auto& entry : channel)
            entry = static_cast<uint16_t>(random());
    }
    for (auto& channel : same.table)
        std::copy(std::begin(distinct.table[1]), std::end(distinct.table[1]), channel);
    for (VectorLevel level : test::VectorLevels())
        for (const GammaLut* lut : {&distinct, &same})
            for (bool colour : {true, false})
                for (uint32_t width : {3u, 63u, 66u, 93u, 96u, 99u, 189u, 192u, 195u, 219u, 7656u,
                                       30600u, 31u, 64u, 65u, 100u, 191u}) {
                    for (uint8_t channel : {1, 3}) {
                        std::vector<uint8_t> lines(size_t{width} * 3);
                        for (auto& b : lines)
                            b = static_cast<uint8_t>(random());
                        auto plain = lines;
                        ApplyGamma(lines.data(), 3, width, colour, channel, *lut, level);
                        test::reference::Gamma(plain.data(), 3, width, colour, channel, *lut);
                        ASSERT_EQ(lines, plain) << colour << " " << width << " " << int(channel)
                                                << " " << (lut == &same ? "same" : "distinct")
                                                << " " << VectorLevelName(level);
                    }
                }
}

TEST(OneBitConversion, PacksDarkPixelsAsOnesMostSignificantFirst) {
    // 100 pixels give 12 bytes per line; the last 4 pixels are dropped.
    const uint32_t pixels = 100;
    std::vector<uint8_t> block(2 * pixels, 255);
    block[0] = 0;            // line 0, pixel 0: dark → bit 7 of byte 0
    block[9] = 127;          // pixel 9: just below the threshold → bit 6 of byte 1
    block[10] = 128;         // at the threshold: light
    block[99] = 0;           // beyond the last whole byte: dropped
    block[pixels + 95] = 0;  // line 1, pixel 95: bit 0 of byte 11
    const uint32_t bytes = ConvertToOneBit(block.data(), 2, pixels, pixels);
    ASSERT_EQ(bytes, 24u);
    std::vector<uint8_t> expected(24, 0);
    expected[0] = 0x80;
    expected[1] = 0x40;
    expected[12 + 11] = 0x01;
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 24), expected);
}

// Packing alone and with the gamma table applied on the way, against the plain gamma step
// followed by the plain packing: tables that make any set of values dark, a rising curve (dark
// below one value), all dark and all light. Fewer output pixels than samples leave a gap
// between lines. Widths around the vector steps (4 and 8 bytes out) and their tails.
TEST(OneBitConversion, MatchesThePlainStepsAtEveryLevel) {
    std::mt19937 random(5);
    GammaLut random_lut, rising, black, white;
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            random_lut.table[c][i] = static_cast<uint16_t>(random());
            rising.table[c][i] = static_cast<uint16_t>(std::min(65535, 1024 + i * 200));
            black.table[c][i] = 0;
            white.table[c][i] = 0xFF00;
        }
    }
    struct Tone {
        const char* name;
        const GammaLut* lut;  // none: packing alone
    };
    const Tone tones[] = {{"none", nullptr},
                          {"random", &random_lut},
                          {"rising", &rising},
                          {"black", &black},
                          {"white", &white}};
    for (VectorLevel level : test::VectorLevels())
        for (const Tone& t : tones)
            for (uint32_t width : {8u, 100u, 2552u, 13u, 32u, 40u, 56u, 64u, 72u, 520u, 1000u}) {
                const bool withGamma = t.lut != nullptr;
                const GammaLut& lut = withGamma ? *t.lut : random_lut;
                const GammaBytes tone(lut);
                for (uint32_t outPixels : {width, width * 2 / 3}) {
                    std::vector<uint8_t> lines(size_t{width} * 6);
                    for (auto& b : lines)
                        b = static_cast<uint8_t>(random());
                    auto plain = lines;
                    if (withGamma)
                        test::reference::Gamma(plain.data(), 6, width, false, 2, lut);
                    const uint32_t expected =
                        test::reference::OneBit(plain.data(), 6, width, outPixels);
                    const uint32_t n = ConvertToOneBit(lines.data(), 6, width, outPixels,
                                                       withGamma ? tone.table[1] : nullptr, level);
                    ASSERT_EQ(n, expected);
                    ASSERT_TRUE(std::equal(lines.begin(), lines.begin() + n, plain.begin()))
                        << width << " " << outPixels << " " << t.name << " "
                        << VectorLevelName(level);
                }
            }
}

}  // namespace
}  // namespace s120
