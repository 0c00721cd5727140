// The whole block chain: against the plain stages on random blocks of the real block sizes,
// over several blocks, for every mode, depth and resolution class; and its line bookkeeping.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "image/reference_stages.h"
#include "image/vector_levels.h"
#include "pipeline/block_size.h"
#include "pipeline/gamma_tables.h"
#include "pipeline/pixel_chain.h"
#include "support/failing_memory.h"

namespace s120 {
namespace {

struct Mode {
    const char* name;
    uint8_t colourMode;  // hw: 4 colour, 2 grey
    uint8_t bits;
    uint16_t hwXRes;
    uint16_t hwYRes;
    uint32_t cropLeft;
    uint32_t cropPixels;
    uint8_t outColourMode;
    uint16_t outXRes;
    uint16_t outYRes;
    uint8_t gamma;
    uint8_t shading;
};

uint32_t SensorPixels(uint16_t hwXRes) {
    return hwXRes == 1200 ? 10224 : hwXRes == 600 ? 5120 : 2568;
}

PixelChainSettings SettingsFor(const Mode& m) {
    PixelChainSettings s;
    s.hwXRes = m.hwXRes;
    s.hwYRes = m.hwYRes;
    s.hwPixels = SensorPixels(m.hwXRes);
    s.hwBitsPerPixel = m.bits;
    s.hwColourMode = m.colourMode;
    s.greyChannel = 2;
    s.shadingEnable = m.shading;
    s.gammaEnable = m.gamma;
    s.cropLeft = m.cropLeft;
    s.cropPixels = m.cropPixels;
    s.outColourMode = m.outColourMode;
    s.outXRes = m.outXRes;
    s.outYRes = m.outYRes;
    s.outPixels = static_cast<uint32_t>(m.cropPixels * (double(m.outXRes) / m.hwXRes));
    return s;
}

struct Tables {
    std::vector<uint16_t> dark, white;
    GammaLut lut;
};

Tables TablesFor(const PixelChainSettings& s, std::mt19937& random) {
    Tables t;
    const size_t entries = size_t{s.hwPixels} * (s.IsColour() ? 3 : 1);
    t.dark.resize(entries);
    t.white.resize(entries);
    for (size_t k = 0; k < entries; ++k) {
        t.dark[k] = static_cast<uint16_t>(random() % 0x2000);
        t.white[k] = static_cast<uint16_t>(random() % 50 == 0 ? random() % 0x2000
                                                              : 0x6000 + random() % 0x9FFF);
    }
    GammaTables gamma;
    uint8_t caller[256];
    for (int i = 0; i < 256; ++i)
        caller[i] = static_cast<uint8_t>(std::min(255, i * 5 / 4));
    gamma.SetGammaTable(caller, 0, 256);
    gamma.BuildGammaLut(s.hwXRes);
    t.lut = gamma.gammaLut();
    return t;
}

const Mode kModes[] = {
    {"colour 300 full width", 4, 24, 300, 300, 0, 2552, 4, 300, 300, 1, 1},
    {"colour 300 window scaled to 150", 4, 24, 300, 300, 37, 1001, 4, 150, 150, 1, 1},
    {"colour 300 to 200 x 100 (75 dpi rows)", 4, 24, 300, 150, 0, 2552, 4, 200, 100, 1, 1},
    {"colour 600 48-bit", 4, 48, 600, 600, 3, 5000, 4, 600, 600, 1, 1},
    {"colour 600 window at the right edge", 4, 24, 600, 600, 104, 5000, 4, 600, 600, 0, 1},
    {"colour 1200 24-bit", 4, 24, 1200, 1200, 0, 10200, 4, 1200, 1200, 1, 1},
    {"colour 1200 48-bit", 4, 48, 1200, 1200, 11, 10200, 4, 1200, 1200, 1, 1},
    {"colour 1200 scaled to 800", 4, 24, 1200, 1200, 0, 10200, 4, 800, 800, 1, 1},
    {"grey 300", 2, 8, 300, 300, 0, 2552, 2, 300, 300, 1, 1},
    {"grey 600 scaled to 400", 2, 8, 600, 600, 0, 5100, 2, 400, 400, 1, 1},
    {"grey 100 from 300 x 200", 2, 8, 300, 200, 0, 2550, 2, 100, 100, 1, 1},
    {"grey 1200 16-bit", 2, 16, 1200, 1200, 5, 10200, 2, 1200, 1200, 1, 1},
    {"grey 300 16-bit, no shading or gamma", 2, 16, 300, 300, 0, 2552, 2, 300, 300, 0, 0},
    {"one-bit 300", 2, 8, 300, 300, 0, 2552, 0, 300, 300, 1, 1},
    {"one-bit 100 from 300 x 200", 2, 8, 300, 200, 2, 2501, 0, 100, 100, 1, 1},
    {"colour 300 48-bit", 4, 48, 300, 300, 0, 2552, 4, 300, 300, 1, 1},
    {"grey 600 16-bit scaled to 300", 2, 16, 600, 600, 7, 5100, 2, 300, 300, 1, 1},
    {"grey 1200 8-bit", 2, 8, 1200, 1200, 0, 10200, 2, 1200, 1200, 1, 1},
    {"one-bit 600 to 400", 2, 8, 600, 600, 0, 5100, 0, 400, 400, 1, 1},
    {"colour 300 scaled to 75", 4, 24, 300, 300, 0, 2552, 4, 75, 75, 1, 1},
    {"grey 600 window scaled to 480", 2, 8, 600, 600, 13, 1001, 2, 480, 480, 1, 1},
    {"colour 600 scaled to 599", 4, 24, 600, 600, 0, 5000, 4, 599, 599, 1, 1},
    {"colour 1200 48-bit scaled to 1000", 4, 48, 1200, 1200, 3, 10200, 4, 1000, 1000, 1, 1},
    {"colour 300 48-bit window scaled to 100", 4, 48, 300, 300, 21, 1001, 4, 100, 100, 1, 1},
    {"colour 600 48-bit, no shading or gamma", 4, 48, 600, 600, 0, 5100, 4, 600, 600, 0, 0},
};

// A block buffer from the platform's allocator, of exactly the size the read loop allocates,
// so that the sanitizers see any read or write past it.
TEST(PixelChain, MatchesThePlainStagesOverSeveralBlocksInEveryMode) {
    std::mt19937 random(2024);
    for (VectorLevel level : test::VectorLevels())
        for (const Mode& m : kModes) {
            SCOPED_TRACE(testing::Message() << m.name << ", " << VectorLevelName(level));
            const PixelChainSettings s = SettingsFor(m);
            const Tables t = TablesFor(s, random);
            const uint32_t r = s.RawLineBytes();
            const uint32_t lines = LinesPerBlock(r);
            test::FailingMemory memory;
            WorkBuffer buffer = memory.Allocate(BlockBufferBytes(r));
            ASSERT_TRUE(buffer);
            PixelChainState state(memory);
            state.UseVectorLevel(level);
            test::reference::Chain plain;
            const ShadingTables tables{t.dark.data(), t.white.data(), t.dark.size()};
            // The middle block is read from a ring slot of its own, as the read loop does.
            WorkBuffer slot = memory.Allocate(BlockBytes(r));
            ASSERT_TRUE(slot);
            for (int block = 0; block < 3; ++block) {
                const bool fromSlot = block == 1;
                uint8_t* raw = fromSlot ? slot.data() : buffer.data();
                for (size_t k = 0; k < size_t{lines} * r; ++k)
                    raw[k] = static_cast<uint8_t>(random());
                const std::vector<uint8_t> slotBefore(slot.data(), slot.data() + slot.size());
                std::vector<uint8_t> copy(buffer.data(), buffer.data() + buffer.size());
                if (fromSlot)
                    std::memcpy(copy.data(), slot.data(), slot.size());
                uint32_t fast = 0;
                if (fromSlot) {
                    ShadeIntoBlock(slot.data(), slot.size(), buffer.data(), buffer.size(), lines, s,
                                   tables, state);
                    // Once shaded in, the slot is no longer read (the reader may refill it).
                    ASSERT_EQ(std::memcmp(slot.data(), slotBefore.data(), slot.size()), 0);
                    std::memset(slot.data(), 0x5A, slot.size());
                    fast = ProcessShadedBlock(buffer.data(), buffer.size(), lines, s, t.lut, state);
                } else {
                    fast =
                        ProcessBlock(buffer.data(), buffer.size(), lines, s, tables, t.lut, state);
                }
                const uint32_t expected = plain.Run(copy, lines, s, t.dark, t.white, t.lut);
                ASSERT_EQ(fast, expected) << "block " << block;
                ASSERT_EQ(std::memcmp(buffer.data(), copy.data(), fast), 0) << "block " << block;
            }
            state.ResetAfterScan(s);
            EXPECT_EQ(state.AllocatedBytes(), 0u);
        }
}

// Lines per block after the filters: the first block loses the filter's line (and at 1200 dpi
// colour the alignment's two), later blocks give all their lines.
TEST(PixelChain, LineCountsOfFirstAndLaterBlocks) {
    struct Case {
        Mode mode;
        uint32_t lines;  // linesPerBlock
        uint32_t firstLines;
    };
    const Case cases[] = {
        {kModes[5], 16, 13},    // colour 1200: L - 2 after alignment, then L - 3
        {kModes[6], 8, 5},      // 48-bit colour 1200
        {kModes[0], 64, 62},    // colour 300: registration and shadow filter
        {kModes[8], 192, 191},  // grey 300
    };
    std::mt19937 random(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.name);
        const PixelChainSettings s = SettingsFor(c.mode);
        const Tables t = TablesFor(s, random);
        const uint32_t r = s.RawLineBytes();
        ASSERT_EQ(LinesPerBlock(r), c.lines);
        test::FailingMemory memory;
        std::vector<uint8_t> buffer(BlockBufferBytes(r), 128);
        PixelChainState state(memory);
        const uint32_t w = s.cropPixels * s.BytesPerPixel();
        const ShadingTables tables{t.dark.data(), t.white.data(), t.dark.size()};
        EXPECT_EQ(ProcessBlock(buffer.data(), buffer.size(), c.lines, s, tables, t.lut, state),
                  c.firstLines * w);
        EXPECT_EQ(ProcessBlock(buffer.data(), buffer.size(), c.lines, s, tables, t.lut, state),
                  c.lines * w);
        // After the end of the scan the next scan starts over.
        state.ResetAfterScan(s);
        EXPECT_EQ(ProcessBlock(buffer.data(), buffer.size(), c.lines, s, tables, t.lut, state),
                  c.firstLines * w);
    }
}

TEST(PixelChain, OneBitLinesAreWholeBytes) {
    const PixelChainSettings s = SettingsFor(kModes[14]);  // 2501 pixels at 100 dpi: 833
    ASSERT_EQ(s.outPixels, 833u);
    std::vector<uint8_t> buffer(BlockBufferBytes(s.RawLineBytes()), 0);
    test::FailingMemory memory;
    PixelChainState state(memory);
    GammaTables gamma;  // no caller table: every sample becomes 0, so every pixel is dark
    gamma.BuildGammaLut(300);
    const uint32_t lines = LinesPerBlock(s.RawLineBytes());
    const uint32_t bytes =
        ProcessBlock(buffer.data(), buffer.size(), lines, s, {}, gamma.gammaLut(), state);
    // 191 filtered lines at 200 dpi become 95 lines at 100 dpi, of 104 bytes.
    EXPECT_EQ(bytes, 95u * 104u);
    for (uint32_t k = 0; k < bytes; ++k)
        ASSERT_EQ(buffer[k], 0xFF) << k;
}

// With no buffer to be had the chain still delivers: shading without its precomputed gains,
// the filters passing lines through, the block unscaled at the scanner's resolution.
TEST(PixelChain, WithoutAnyBufferTheBlockPassesOnUnfilteredAndUnscaled) {
    std::mt19937 random(8);
    const PixelChainSettings s = SettingsFor(kModes[10]);  // grey 100 from 300 x 200
    const Tables t = TablesFor(s, random);
    const uint32_t r = s.RawLineBytes();
    const uint32_t lines = LinesPerBlock(r);
    std::vector<uint8_t> buffer(BlockBufferBytes(r));
    for (size_t k = 0; k < size_t{lines} * r; ++k)
        buffer[k] = static_cast<uint8_t>(random());
    std::vector<uint8_t> expected = buffer;
    test::reference::Shade(expected.data(), lines, s, t.dark, t.white);
    test::reference::MirrorAndShift(expected.data(), lines, r, false);
    test::reference::Crop(expected.data(), lines, r, 0, s.cropPixels);
    test::reference::Gamma(expected.data(), lines, s.cropPixels, false, s.greyChannel, t.lut);

    test::FailingMemory memory;
    memory.FailAll(true);
    PixelChainState state(memory);
    const uint32_t bytes =
        ProcessBlock(buffer.data(), buffer.size(), lines, s,
                     {t.dark.data(), t.white.data(), t.dark.size()}, t.lut, state);
    ASSERT_EQ(bytes, lines * s.cropPixels);
    EXPECT_EQ(std::memcmp(buffer.data(), expected.data(), bytes), 0);

    // Colour at 1200 dpi cannot align its lines without a buffer: the block yields nothing.
    const PixelChainSettings high = SettingsFor(kModes[5]);
    std::vector<uint8_t> highBuffer(BlockBufferBytes(high.RawLineBytes()));
    EXPECT_EQ(ProcessBlock(highBuffer.data(), highBuffer.size(), 16, high, {}, t.lut, state), 0u);
}

// When one stage of colour below 1200 dpi cannot have its buffer, the chain leaves it out and
// the lines go from the mirror to the other (or straight to the block): each of the first
// block's allocations fails in turn, the result is the plain stages without those unprimed.
TEST(PixelChain, AStageWithoutItsBufferIsLeftOut) {
    std::mt19937 random(12);
    const PixelChainSettings s = SettingsFor(kModes[0]);  // colour 300 full width
    const Tables t = TablesFor(s, random);
    const uint32_t r = s.RawLineBytes();
    const uint32_t lines = LinesPerBlock(r);
    const uint32_t w = s.cropPixels * 3;
    for (VectorLevel level : test::VectorLevels())
        for (uint32_t n = 1; n <= 6; ++n) {
            SCOPED_TRACE(testing::Message()
                         << "allocation " << n << ", " << VectorLevelName(level));
            test::FailingMemory memory;
            memory.FailAllocation(n);
            PixelChainState state(memory);
            state.UseVectorLevel(level);
            std::vector<uint8_t> buffer(BlockBufferBytes(r));
            for (size_t k = 0; k < size_t{lines} * r; ++k)
                buffer[k] = static_cast<uint8_t>(random());
            std::vector<uint8_t> expected = buffer;
            const uint32_t bytes =
                ProcessBlock(buffer.data(), buffer.size(), lines, s,
                             {t.dark.data(), t.white.data(), t.dark.size()}, t.lut, state);

            test::reference::Shade(expected.data(), lines, s, t.dark, t.white);
            test::reference::MirrorAndShift(expected.data(), lines, r, true);
            test::reference::Crop(expected.data(), lines, r, 0, w);
            test::FailingMemory plentiful;
            uint32_t left = lines;
            if (state.registration.primed()) {
                RegistrationFilter registration(plentiful);
                left = registration.Run(expected.data(), s.cropPixels, left, s.hwBitsPerPixel);
            }
            if (state.shadow.primed()) {
                ShadowFilter shadow(plentiful);
                left = shadow.Run(expected.data(), s.cropPixels, left, s.hwBitsPerPixel);
            }
            test::reference::Gamma(expected.data(), left, w, true, s.greyChannel, t.lut);
            ASSERT_EQ(bytes, left * w);
            ASSERT_EQ(std::memcmp(buffer.data(), expected.data(), bytes), 0);
        }
}

// A buffer without room for the shift's slack behind the last line: only the lines that leave
// it inside are processed.
TEST(PixelChain, NeverProcessesLinesWhoseSlackIsOutsideTheBuffer) {
    const PixelChainSettings s = SettingsFor(kModes[0]);
    const uint32_t r = s.RawLineBytes();
    test::FailingMemory memory;
    WorkBuffer exact = memory.Allocate(size_t{4} * r + 47);
    PixelChainState state(memory);
    GammaLut lut;
    EXPECT_EQ(ProcessBlock(exact.data(), exact.size(), 4, s, {}, lut, state),
              1u * s.cropPixels * 3);  // 3 lines fit, the two filters hold two back
}

}  // namespace
}  // namespace s120
