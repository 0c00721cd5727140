// The line-carrying stages: alignment, the three filters and scaling, alone and across blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "image/reference_stages.h"
#include "image/vector_levels.h"
#include "pipeline/align_colour_lines.h"
#include "pipeline/line_filters.h"
#include "pipeline/scale_lines.h"
#include "support/failing_memory.h"

namespace s120 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(std::mt19937& random, size_t n) {
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<uint8_t>(random());
    return b;
}

// Random bytes biased towards dark levels, where the shadow filter does its work.
Bytes DarkBytes(std::mt19937& random, size_t n) {
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 40);
    return b;
}

// ---- AlignColourLines ----

TEST(AlignColourLines, CombinesRedOfNextLineGreenOfTheOneAfterAndBlue) {
    test::FailingMemory memory;
    AlignColourLines align(memory);
    const uint32_t pixels = 4, lines = 8;
    // Every sample holds its raw line number and channel.
    auto block = [&](uint32_t first) {
        Bytes b(size_t{lines} * pixels * 3);
        for (uint32_t i = 0; i < lines; ++i) {
            for (uint32_t p = 0; p < pixels; ++p) {
                for (uint32_t c = 0; c < 3; ++c)
                    b[(i * pixels + p) * 3 + c] = uint8_t((first + i) * 4 + c);
            }
        }
        return b;
    };
    Bytes first = block(0), second = block(lines);
    ASSERT_EQ(align.Run(first.data(), lines, pixels, 24, 1, 2, 0), lines - 2);
    ASSERT_EQ(align.Run(second.data(), lines, pixels, 24, 1, 2, 0), lines);
    auto check = [&](const Bytes& b, uint32_t count, uint32_t firstLine) {
        for (uint32_t m = 0; m < count; ++m) {
            const uint32_t line = firstLine + m;
            for (uint32_t p = 0; p < pixels; ++p) {
                ASSERT_EQ(b[(m * pixels + p) * 3 + 0], (line + 1) * 4 + 0) << line;
                ASSERT_EQ(b[(m * pixels + p) * 3 + 1], (line + 2) * 4 + 1) << line;
                ASSERT_EQ(b[(m * pixels + p) * 3 + 2], (line + 0) * 4 + 2) << line;
            }
        }
    };
    check(first, lines - 2, 0);
    check(second, lines, lines - 2);
}

TEST(AlignColourLines, MatchesThePlainVersionAcrossBlocks) {
    std::mt19937 random(21);
    for (VectorLevel level : test::VectorLevels())
        for (uint32_t bits : {24u, 48u}) {
            for (uint32_t lines : {16u, 8u, 1u, 3u}) {
                test::FailingMemory memory;
                AlignColourLines fast(memory);
                fast.UseVectorLevel(level);
                test::reference::Align plain;
                const uint32_t pixels = lines == 8 ? 37 : 371;
                const size_t lineBytes = size_t{pixels} * bits / 8;
                for (int block = 0; block < 5; ++block) {
                    Bytes a = RandomBytes(random, lineBytes * lines), b = a;
                    const uint32_t nf = fast.Run(a.data(), lines, pixels, bits, 1, 2, 0);
                    const uint32_t np = plain.Run(b.data(), lines, pixels, bits, 1, 2, 0);
                    ASSERT_EQ(nf, np) << bits << " " << lines << " block " << block << " "
                                      << VectorLevelName(level);
                    ASSERT_TRUE(std::equal(a.begin(), a.begin() + nf * lineBytes, b.begin()))
                        << bits << " " << lines << " block " << block << " "
                        << VectorLevelName(level);
                }
            }
        }
}

TEST(AlignColourLines, WithoutItsBufferYieldsNothingAndTriesAgain) {
    test::FailingMemory memory;
    AlignColourLines align(memory);
    Bytes block(8 * 3 * 6, 1);
    memory.FailAll(true);
    EXPECT_EQ(align.Run(block.data(), 6, 8, 24, 1, 2, 0), 0u);
    EXPECT_FALSE(align.primed());
    memory.FailAll(false);
    EXPECT_EQ(align.Run(block.data(), 6, 8, 24, 1, 2, 0), 4u);  // a fresh start: L - 2
    align.Reset();
    EXPECT_EQ(align.Run(block.data(), 6, 8, 24, 1, 2, 0), 4u);
}

// ---- The three line filters ----

struct FilterExample {
    const char* name;
    uint8_t centre;
    uint8_t neighbours;
    uint8_t expected;
};

// A 3 × 3 grey neighbourhood in the middle of a line: centre byte and its eight neighbours.
uint8_t ShadowOf(uint8_t centre, uint8_t neighbours) {
    test::FailingMemory memory;
    ShadowFilter filter(memory);
    const uint32_t n = 5;
    Bytes block(4 * n, neighbours);
    block[1 * n + 2] = centre;  // line 1, byte 2: the centre of the filter's second output line
    filter.Run(block.data(), n, 4, 8);
    return block[1 * n + 2];  // output line 1 is centred on line 1
}

TEST(ShadowFilter, Examples) {
    const FilterExample cases[] = {
        {"flat area of 4", 4, 4, 4},
        {"flat area of 40 unchanged", 40, 40, 40},
        {"centre 100 among zeros: m = 11", 100, 0, (33 + 100) / 4},
        {"m in 0..5 gives m", 45, 0, 5},
        {"m in 12..17: (m + c) / 2", 100, 4, (14 + 100) / 2},
        {"m in 18..29: (m + 3c) / 4", 100, 12, (21 + 300) / 4},
        {"m of 30 or more: unchanged", 100, 22, 100},
    };
    for (const FilterExample& c : cases) {
        EXPECT_EQ(ShadowOf(c.centre, c.neighbours), c.expected) << c.name;
    }
}

TEST(MeanFilter, GivesTheNineByteMeanWithLineEndsRepeated) {
    test::FailingMemory memory;
    MeanFilter filter(memory);
    // Two 3-byte lines of 1-byte pixels; the first line is repeated above itself.
    Bytes block = {9, 0, 0, 0, 0, 90};
    ASSERT_EQ(filter.Run(block.data(), 3, 2, 8), 1u);
    // Centre row 1 = line 0, above it a copy of line 0, below it line 1.
    // Byte 0: left neighbour is itself: (9+9+0)·2 + (0+0+0) = 36 → 4.
    // Byte 2: right neighbour is itself: (0 + 90 + 90) = 180 → 20.
    EXPECT_EQ(block[0], 4);
    EXPECT_EQ(block[1], (9 + 9 + 0 + 0 + 0 + 90) / 9);
    EXPECT_EQ(block[2], 20);
}

TEST(RegistrationFilter, FlatColourAreaUnchangedAndFirstRowUnfiltered) {
    test::FailingMemory memory;
    RegistrationFilter filter(memory);
    const uint32_t pixels = 6;
    Bytes block(4 * pixels * 3);
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t j = 0; j < pixels * 3; ++j)
            block[i * pixels * 3 + j] = uint8_t(i == 0 ? 50 : 100 + j % 3);
    }
    ASSERT_EQ(filter.Run(block.data(), pixels, 4, 24), 3u);
    // The first finished line is the raw line below it as it stands.
    for (uint32_t j = 0; j < pixels * 3; ++j)
        EXPECT_EQ(block[j], 100 + j % 3) << j;
    // Later lines over a flat area (lines 1 to 3) stay as they are: each weight set sums to 8.
    for (uint32_t j = 0; j < pixels * 3; ++j)
        EXPECT_EQ(block[2 * pixels * 3 + j], 100 + j % 3);
    // Line 1 is centred on raw line 1 with raw line 0 (50) above it.
    EXPECT_EQ(block[pixels * 3 + 0], (50 + 6 * 100 + 100) / 8);
    EXPECT_EQ(block[pixels * 3 + 1], (3 * 101 + 5 * 101) / 8);
    EXPECT_EQ(block[pixels * 3 + 2], (5 * 50 + 3 * 102) / 8);
}

// 16-bit samples, little-endian, as they lie in a line.
Bytes WideLine(std::initializer_list<uint16_t> samples) {
    Bytes line;
    for (uint16_t v : samples) {
        line.push_back(static_cast<uint8_t>(v));
        line.push_back(static_cast<uint8_t>(v >> 8));
    }
    return line;
}

uint32_t WideAt(const Bytes& block, size_t k) {
    return block[2 * k] | (uint32_t{block[2 * k + 1]} << 8);
}

// 16-bit samples filtered as whole samples of their own channels. Each fixture would come out
// differently if the filter took the two bytes of a sample as values of their own: the
// registration weights then step by byte (red's high byte getting green's weights), and the
// means and levels lose the carries between the bytes.
TEST(LineFilters, TakeSixteenBitSamplesWholeInTheirChannels) {
    test::FailingMemory memory;
    {
        // Registration, two colour pixels: raw line 0 all 0x1000, lines 1 and 2 a red of
        // 0x20F0, a green of 0x3005 and a blue of 0x4080. Output line 1 is centred on line 1.
        RegistrationFilter filter(memory);
        const Bytes above = WideLine({0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000});
        const Bytes line = WideLine({0x20F0, 0x3005, 0x4080, 0x20F0, 0x3005, 0x4080});
        Bytes block = above;
        block.insert(block.end(), line.begin(), line.end());
        block.insert(block.end(), line.begin(), line.end());
        ASSERT_EQ(filter.Run(block.data(), 2, 3, 48), 2u);
        for (uint32_t p = 0; p < 2; ++p) {
            const size_t k = 6 + 3 * p;  // line 1
            EXPECT_EQ(WideAt(block, k), (0x1000u + 6 * 0x20F0 + 0x20F0) / 8) << p;
            EXPECT_EQ(WideAt(block, k + 1), (3u * 0x3005 + 5 * 0x3005) / 8) << p;
            EXPECT_EQ(WideAt(block, k + 2), (5u * 0x1000 + 3 * 0x4080) / 8) << p;
        }
    }
    {
        // Mean, one 16-bit grey line of three samples repeated three times: each output is the
        // mean of whole samples, the line's ends standing in for missing neighbours.
        MeanFilter filter(memory);
        const Bytes line = WideLine({0x01FF, 0x0201, 0x02FF});
        Bytes block = line;
        block.insert(block.end(), line.begin(), line.end());
        ASSERT_EQ(filter.Run(block.data(), 3, 2, 16), 1u);
        EXPECT_EQ(WideAt(block, 0), (2u * 0x01FF + 0x0201) * 3 / 9);
        EXPECT_EQ(WideAt(block, 1), (0x01FFu + 0x0201 + 0x02FF) * 3 / 9);
        EXPECT_EQ(WideAt(block, 2), (0x0201u + 2 * 0x02FF) * 3 / 9);
    }
    {
        // Mean, colour: the neighbours of a sample are the samples of its channel one pixel
        // away, never the other channels of its own pixel.
        MeanFilter filter(memory);
        const Bytes line = WideLine({0x1000, 0x8000, 0xF000, 0x1300, 0x8300, 0xF300});
        Bytes block = line;
        block.insert(block.end(), line.begin(), line.end());
        ASSERT_EQ(filter.Run(block.data(), 2, 2, 48), 1u);
        EXPECT_EQ(WideAt(block, 0), (2u * 0x1000 + 0x1300) / 3);
        EXPECT_EQ(WideAt(block, 1), (2u * 0x8000 + 0x8300) / 3);
        EXPECT_EQ(WideAt(block, 5), (0xF000u + 2 * 0xF300) / 3);
    }
    {
        // Shadow, 16-bit grey: the levels of the 8-bit samples on the 16-bit scale. A centre
        // of 100 levels among zeros has a mean of 11 levels: (3m + c) / 4; a flat area of 40
        // levels stays as it is, one of 4 levels too.
        struct Case {
            uint16_t centre;
            uint16_t neighbours;
            uint32_t expected;
        };
        const uint32_t m = 0x6480 / 9;
        for (const Case c : {Case{0x6480, 0, (3 * m + 0x6480) / 4}, Case{0x2817, 0x2817, 0x2817},
                             Case{0x04C0, 0x04C0, 0x04C0}}) {
            ShadowFilter filter(memory);
            const Bytes edge = WideLine({c.neighbours, c.neighbours, c.neighbours});
            const Bytes middle = WideLine({c.neighbours, c.centre, c.neighbours});
            Bytes block = edge;
            block.insert(block.end(), middle.begin(), middle.end());
            block.insert(block.end(), edge.begin(), edge.end());
            block.insert(block.end(), edge.begin(), edge.end());
            ASSERT_EQ(filter.Run(block.data(), 3, 4, 16), 3u);
            EXPECT_EQ(WideAt(block, 3 + 1), c.expected) << c.centre;  // centred on line 1
        }
    }
}

// First block L − 1 lines, later blocks L, and the first finished line filtered with a copy of
// itself above it; and any split of the same lines into blocks gives the same image.
TEST(LineFilters, DelayOneLineAndMatchThePlainVersionAcrossBlocks) {
    using test::reference::FilterKind;
    struct Case {
        const char* name;
        FilterKind kind;
        uint32_t bits;
    };
    const Case cases[] = {
        {"registration, 24-bit", FilterKind::Registration, 24},
        {"registration, 48-bit", FilterKind::Registration, 48},
        {"shadow, grey", FilterKind::Shadow, 8},
        {"shadow, colour", FilterKind::Shadow, 24},
        {"shadow, 16-bit grey", FilterKind::Shadow, 16},
        {"mean, colour", FilterKind::Mean, 24},
        {"mean, 48-bit", FilterKind::Mean, 48},
    };
    std::mt19937 random(17);
    test::FailingMemory memory;
    for (VectorLevel level : test::VectorLevels())
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << VectorLevelName(level));
            const uint32_t pixels = 50;
            const size_t n = size_t{pixels} * c.bits / 8;
            const uint32_t sizes[] = {6, 1, 16, 5, 2, 9};
            const uint32_t total = std::accumulate(std::begin(sizes), std::end(sizes), 0u);
            const Bytes image = DarkBytes(random, n * total);

            std::unique_ptr<LineFilter> fast;
            if (c.kind == FilterKind::Registration)
                fast = std::make_unique<RegistrationFilter>(memory);
            if (c.kind == FilterKind::Shadow)
                fast = std::make_unique<ShadowFilter>(memory);
            if (c.kind == FilterKind::Mean)
                fast = std::make_unique<MeanFilter>(memory);
            fast->UseVectorLevel(level);
            test::reference::Filter plain(c.kind);
            Bytes fastOut, plainOut;
            size_t at = 0;
            for (size_t k = 0; k < std::size(sizes); ++k) {
                const uint32_t lines = sizes[k];
                Bytes a(image.begin() + at, image.begin() + at + lines * n), b = a;
                at += lines * n;
                const uint32_t nf = fast->Run(a.data(), pixels, lines, c.bits);
                const uint32_t np = plain.Run(b.data(), pixels, lines, c.bits);
                ASSERT_EQ(nf, k == 0 ? lines - 1 : lines);
                ASSERT_EQ(nf, np);
                fastOut.insert(fastOut.end(), a.begin(), a.begin() + nf * n);
                plainOut.insert(plainOut.end(), b.begin(), b.begin() + np * n);
            }
            ASSERT_EQ(fastOut, plainOut);

            // The same image as one block.
            std::unique_ptr<LineFilter> whole;
            if (c.kind == FilterKind::Registration)
                whole = std::make_unique<RegistrationFilter>(memory);
            if (c.kind == FilterKind::Shadow)
                whole = std::make_unique<ShadowFilter>(memory);
            if (c.kind == FilterKind::Mean)
                whole = std::make_unique<MeanFilter>(memory);
            Bytes one = image;
            ASSERT_EQ(whole->Run(one.data(), pixels, total, c.bits), total - 1);
            one.resize(size_t{total - 1} * n);
            EXPECT_EQ(fastOut, one);

            // A reset starts a new column: the first block again loses a line.
            fast->Reset();
            Bytes again(image.begin(), image.begin() + 6 * n);
            EXPECT_EQ(fast->Run(again.data(), pixels, 6, c.bits), 5u);
            EXPECT_TRUE(std::equal(again.begin(), again.begin() + 5 * n, fastOut.begin()));
        }
}

// The shadow filter at `level` against the plain version over one block of `image`.
void ExpectShadowFilterMatchesPlain(const Bytes& image, uint32_t pixels, uint32_t lines,
                                    uint32_t bits, VectorLevel level, MemoryService& memory) {
    const size_t n = size_t{pixels} * bits / 8;
    ShadowFilter fast(memory);
    fast.UseVectorLevel(level);
    test::reference::Filter plain(test::reference::FilterKind::Shadow);
    Bytes a = image, b = image;
    const uint32_t nf = fast.Run(a.data(), pixels, lines, bits);
    ASSERT_EQ(nf, plain.Run(b.data(), pixels, lines, bits));
    a.resize(nf * n);
    b.resize(nf * n);
    EXPECT_EQ(a, b);
}

// Light areas (every byte 30 or more, where the vector loops skip the sums), a band just around
// the limit and dark specks of a few pixels, in lines long enough for whole vector steps, grey
// and colour, 8 and 16 bits.
TEST(ShadowFilter, LightAreasWithDarkSpecksMatchThePlainVersion) {
    std::mt19937 random(23);
    test::FailingMemory memory;
    for (VectorLevel level : test::VectorLevels())
        for (uint32_t bits : {8u, 16u, 24u, 48u}) {
            SCOPED_TRACE(testing::Message() << bits << ", " << VectorLevelName(level));
            const uint32_t pixels = 700, lines = 12;
            const size_t n = size_t{pixels} * bits / 8;
            Bytes image(n * lines);
            for (size_t k = 0; k < image.size(); ++k) {
                const bool band = k % n >= n / 2 && k % n < n / 2 + 200;
                image[k] = static_cast<uint8_t>(band ? 24 + random() % 17 : 30 + random() % 226);
            }
            for (int speck = 0; speck < 6; ++speck) {
                const size_t at = random() % image.size();
                for (size_t k = at; k < std::min(image.size(), at + 4); ++k)
                    image[k] = static_cast<uint8_t>(random() % 30);
            }
            ExpectShadowFilterMatchesPlain(image, pixels, lines, bits, level, memory);
        }
}

// Dark steps next to the largest bytes: the vector sums are formed in 16-bit words whose halves
// overlap, so nine bytes of 255 around a position, or 255 beside 0 on either side, must give
// the same means as the plain version, in grey (neighbours at ±1) and colour.
TEST(ShadowFilter, DarkStepsBesideFullBytesMatchThePlainVersion) {
    struct Pattern {
        const char* name;
        uint8_t (*byte)(size_t k, size_t line, std::mt19937& random);
    };
    const Pattern patterns[] = {
        {"full with a zero every 32 bytes",
         [](size_t k, size_t, std::mt19937&) { return uint8_t(k % 32 == 7 ? 0 : 255); }},
        {"0 and 255 alternating",
         [](size_t k, size_t line, std::mt19937&) { return uint8_t((k + line) % 2 ? 255 : 0); }},
        {"0, 29, 30 and 255 at random",
         [](size_t, size_t, std::mt19937& random) {
             constexpr uint8_t kBytes[] = {0, 29, 30, 255};
             return kBytes[random() % 4];
         }},
    };
    std::mt19937 random(29);
    test::FailingMemory memory;
    for (VectorLevel level : test::VectorLevels())
        for (uint32_t bits : {8u, 24u})
            for (const Pattern& p : patterns) {
                SCOPED_TRACE(testing::Message()
                             << p.name << ", " << bits << ", " << VectorLevelName(level));
                const uint32_t pixels = 301, lines = 5;
                const size_t n = size_t{pixels} * bits / 8;
                Bytes image(n * lines);
                for (size_t k = 0; k < image.size(); ++k)
                    image[k] = p.byte(k % n, k / n, random);
                ExpectShadowFilterMatchesPlain(image, pixels, lines, bits, level, memory);
            }
}

// Single dark bytes in lines of 31, far apart, one at each offset within a 64-byte step and
// on each of the three lines: one such byte pulls the means of its neighbours below 30, so a
// step must not pass its centre bytes when the dark byte lies in the step beside it, up to
// bpp bytes away.
TEST(ShadowFilter, SingleDarkBytesInLightLinesMatchThePlainVersion) {
    test::FailingMemory memory;
    for (VectorLevel level : test::VectorLevels())
        for (uint32_t bits : {8u, 16u, 24u, 48u}) {
            SCOPED_TRACE(testing::Message() << bits << ", " << VectorLevelName(level));
            const uint32_t bytes = 12600, pixels = bytes / (bits / 8), lines = 5;
            Bytes image(size_t{bytes} * lines, 31);
            for (uint32_t k = 0; k < 64; ++k)
                image[size_t{k % 3 + 1} * bytes + 192 * k + 64 + k] = 0;
            ExpectShadowFilterMatchesPlain(image, pixels, lines, bits, level, memory);
        }
}

std::unique_ptr<LineFilter> MakeFilter(test::reference::FilterKind kind, MemoryService& memory) {
    using test::reference::FilterKind;
    if (kind == FilterKind::Registration)
        return std::make_unique<RegistrationFilter>(memory);
    if (kind == FilterKind::Shadow)
        return std::make_unique<ShadowFilter>(memory);
    return std::make_unique<MeanFilter>(memory);
}

// The vector loops go in whole steps with the last one moved back, or (AVX-512 mean and shadow)
// from 64-byte windows with the last ones partial, or (AVX2 mean from 96 bytes) from 32-byte
// windows with the last two steps moved back to the line's end, and filter the line's ends and
// lines without a whole step byte by byte: every line length around the step widths (16, 32,
// 64, three 32-byte or two 64-byte windows, a last window with no inner byte or one, the last
// steps on or off the window grid) and the mean filter's stretches (2048 bytes), odd and even
// byte counts, the first and last pixels, over dark, full-range, all-white and all-black lines.
TEST(LineFilters, MatchThePlainVersionAtEveryLineLength) {
    using test::reference::FilterKind;
    struct Case {
        FilterKind kind;
        uint32_t bits;
    };
    const Case cases[] = {
        {FilterKind::Registration, 24}, {FilterKind::Registration, 48}, {FilterKind::Shadow, 8},
        {FilterKind::Shadow, 16},       {FilterKind::Shadow, 24},       {FilterKind::Shadow, 48},
        {FilterKind::Mean, 8},          {FilterKind::Mean, 16},         {FilterKind::Mean, 24},
        {FilterKind::Mean, 48},
    };
    const uint32_t byteCounts[] = {1,   2,   3,   5,   6,   12,  15,  16,   17,   18,   19,  20,
                                   24,  30,  31,  32,  33,  34,  35,  36,   38,   39,   40,  42,
                                   45,  47,  48,  49,  63,  64,  65,  66,   67,   95,   96,  97,
                                   126, 127, 128, 129, 130, 132, 192, 2049, 2100, 4101, 4104};
    std::mt19937 random(29);
    test::FailingMemory memory;
    for (VectorLevel level : test::VectorLevels())
        for (const Case& c : cases) {
            const uint32_t bpp = c.bits / 8;
            for (uint32_t bytes : byteCounts) {
                if (bytes % bpp != 0)
                    continue;
                const uint32_t pixels = bytes / bpp, lines = 5;
                for (int data = 0; data < 4; ++data) {
                    SCOPED_TRACE(testing::Message()
                                 << "kind " << int(c.kind) << ", " << c.bits << " bits, " << bytes
                                 << " bytes, data " << data << ", " << VectorLevelName(level));
                    Bytes image = data == 0   ? DarkBytes(random, size_t{bytes} * lines)
                                  : data == 1 ? RandomBytes(random, size_t{bytes} * lines)
                                              : Bytes(size_t{bytes} * lines, data == 2 ? 255 : 0);
                    std::unique_ptr<LineFilter> fast = MakeFilter(c.kind, memory);
                    fast->UseVectorLevel(level);
                    test::reference::Filter plain(c.kind);
                    Bytes a = image, b = image;
                    const uint32_t nf = fast->Run(a.data(), pixels, lines, c.bits);
                    ASSERT_EQ(nf, plain.Run(b.data(), pixels, lines, c.bits));
                    a.resize(size_t{nf} * bytes);
                    b.resize(size_t{nf} * bytes);
                    ASSERT_EQ(a, b);
                }
            }
        }
}

TEST(LineFilters, WithoutTheirBufferPassTheBlockThrough) {
    test::FailingMemory memory;
    ShadowFilter filter(memory);
    Bytes block(10 * 4, 3), copy = block;
    block[5] = 200;
    copy[5] = 200;
    memory.FailAll(true);
    EXPECT_EQ(filter.Run(block.data(), 10, 4, 8), 4u);
    EXPECT_EQ(block, copy);
    EXPECT_FALSE(filter.primed());
    memory.FailAll(false);
    EXPECT_EQ(filter.Run(block.data(), 10, 4, 8), 3u);
}

// ---- ScaleLines ----

TEST(ScaleLines, HalfHeightOverTwoBlocksOfSeven) {
    test::FailingMemory memory;
    ScaleLines scale(memory);
    Bytes block(7 * 4, 10), out(7 * 4);
    EXPECT_EQ(scale.Run(block.data(), 4, 7, out.data(), 4, 1.0, 0.5, 8), 3u);
    EXPECT_EQ(scale.Run(block.data(), 4, 7, out.data(), 4, 1.0, 0.5, 8), 4u);
    EXPECT_EQ(scale.sourceLines(), 14u);
    EXPECT_EQ(scale.outputLines(), 7u);
}

// 100 dpi from a 300 × 200 scan: every third pixel, every second line, exactly.
TEST(ScaleLines, ThirdWidthHalfHeightPicksPixelsAndLines) {
    test::FailingMemory memory;
    ScaleLines scale(memory);
    const uint32_t pixels = 30, lines = 8;
    Bytes block(pixels * lines), out(pixels * lines);
    for (uint32_t i = 0; i < lines; ++i) {
        for (uint32_t p = 0; p < pixels; ++p)
            block[i * pixels + p] = uint8_t(i * 30 + p);
    }
    ASSERT_EQ(scale.Run(block.data(), pixels, lines, out.data(), 10, 1.0 / 3, 0.5, 8), 4u);
    for (uint32_t f = 0; f < 4; ++f) {
        for (uint32_t x = 0; x < 10; ++x) {
            // x / (1/3) lands within rounding of 3x; the weights of the neighbours are tiny.
            EXPECT_NEAR(out[f * 10 + x], (2 * f) * 30 + 3 * x, 1) << f << " " << x;
        }
    }
}

// Every ratio against the plain stage, in blocks of several sizes, into a separate buffer and
// in place. Ratios of 4/5 and 16/17 give weights in quarters and sixteenths, worked in integers
// (16/17 both ways at the integer path's limit); 64/65 and 500/501 are close to 1 and partly
// not; a quarter of colour is too wide for the integer path's shuffle windows, and an eighth
// for its 64-byte windows too; in 16/67 some steps of 32 output bytes fit two such windows and
// some do not. The widths leave output lines that are not whole vectors.
TEST(ScaleLines, TotalOutputIndependentOfBlockSizeAndSameBytes) {
    struct Ratio {
        double x;
        double y;
        uint32_t bits;
    };
    const Ratio ratios[] = {{400.0 / 600, 400.0 / 600, 8},
                            {0.5, 0.5, 24},
                            {1.0 / 3, 0.5, 8},
                            {0.75, 150.0 / 200, 24},
                            {1.0, 75.0 / 1200, 8},
                            {0.25, 1.0, 48},
                            {100.0 / 300, 100.0 / 300, 16},
                            {0.1, 0.5, 8},
                            {0.6, 0.6, 24},
                            {0.9, 1.0, 48},
                            {0.8, 0.8, 8},
                            {16.0 / 17, 0.8, 24},
                            {0.8, 16.0 / 17, 8},
                            {16.0 / 17, 16.0 / 17, 8},
                            {64.0 / 65, 0.5, 8},
                            {500.0 / 501, 500.0 / 501, 24},
                            {0.25, 0.25, 24},
                            {0.125, 0.5, 24},
                            {16.0 / 67, 0.5, 24},
                            {0.5, 1.0, 16},
                            {1.0, 0.5, 8}};
    std::mt19937 random(9);
    test::FailingMemory memory;
    for (VectorLevel level : test::VectorLevels())
        for (const Ratio& r : ratios)
            for (const uint32_t pixels : {61u, 203u}) {
                const uint32_t total = 200;
                const uint32_t bpp = r.bits / 8;
                const uint32_t outPixels = static_cast<uint32_t>(pixels * r.x);
                const size_t lineBytes = size_t{pixels} * bpp;
                const size_t outBytes = size_t{outPixels} * bpp;
                const Bytes image = RandomBytes(random, lineBytes * total);
                Bytes reference;
                for (uint32_t blockLines : {200u, 16u, 7u, 1u, 33u}) {
                    SCOPED_TRACE(testing::Message()
                                 << r.x << " " << r.y << ", " << pixels << " pixels in blocks of "
                                 << blockLines << ", " << VectorLevelName(level));
                    ScaleLines fast(memory), inPlace(memory);
                    fast.UseVectorLevel(level);
                    inPlace.UseVectorLevel(level);
                    test::reference::Scale plain;
                    Bytes fastOut, inPlaceOut, plainOut;
                    for (uint32_t first = 0; first < total; first += blockLines) {
                        const uint32_t lines = std::min(blockLines, total - first);
                        Bytes in(image.begin() + first * lineBytes,
                                 image.begin() + (first + lines) * lineBytes);
                        Bytes a(lines * outBytes), b = a, spare = a, own = in;
                        const uint32_t nf = fast.Run(in.data(), pixels, lines, a.data(), outPixels,
                                                     r.x, r.y, r.bits);
                        const uint32_t ni = inPlace.RunInPlace(
                            own.data(), pixels, lines, spare.data(), outPixels, r.x, r.y, r.bits);
                        const uint32_t np = plain.Run(in.data(), pixels, lines, b.data(), outPixels,
                                                      r.x, r.y, r.bits);
                        ASSERT_EQ(nf, np);
                        ASSERT_EQ(ni, np);
                        fastOut.insert(fastOut.end(), a.begin(), a.begin() + nf * outBytes);
                        inPlaceOut.insert(inPlaceOut.end(), own.begin(),
                                          own.begin() + ni * outBytes);
                        plainOut.insert(plainOut.end(), b.begin(), b.begin() + np * outBytes);
                    }
                    ASSERT_EQ(fastOut, plainOut);
                    ASSERT_EQ(inPlaceOut, plainOut);
                    EXPECT_EQ(fastOut.size() / outBytes,
                              static_cast<size_t>(std::floor(total * r.y)));
                    if (reference.empty())
                        reference = fastOut;
                    EXPECT_EQ(fastOut, reference);
                }
            }
}

// Two thirds of the width of 16-bit colour: output pixel 1 lies half-way between source
// pixels 1 and 2, each of its samples the mean of two whole samples of its own channel (taken
// byte by byte, 0x00FF and 0x0101 would give 0x0080); and two lines halved in height likewise.
TEST(ScaleLines, ScalesSixteenBitSamplesWholeInTheirChannels) {
    test::FailingMemory memory;
    const Bytes line =
        WideLine({0x5555, 0x5555, 0x5555, 0x00FF, 0x1234, 0xFF00, 0x0101, 0x1236, 0xFF10});
    ScaleLines across(memory);
    Bytes out(12);
    ASSERT_EQ(across.Run(line.data(), 3, 1, out.data(), 2, 2.0 / 3, 1.0, 48), 1u);
    const uint32_t expected[] = {0x0100, 0x1235, 0xFF08};
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(WideAt(out, 3 + c), expected[c], 1) << c;

    // 16-bit grey lines 0x01FF and 0x0201: at two thirds of the height output line 1 lies
    // half-way between source lines 1 and 2.
    ScaleLines down(memory);
    const Bytes grey = WideLine({0x5555, 0x01FF, 0x0201});
    Bytes lines(6);
    ASSERT_EQ(down.Run(grey.data(), 1, 3, lines.data(), 1, 1.0, 2.0 / 3, 16), 2u);
    EXPECT_NEAR(WideAt(lines, 1), 0x0200, 1);
}

TEST(ScaleLines, WithoutItsBufferYieldsNothingAndTriesAgain) {
    test::FailingMemory memory;
    ScaleLines scale(memory);
    Bytes block(7 * 4, 10), out(7 * 4);
    memory.FailAll(true);
    EXPECT_EQ(scale.Run(block.data(), 4, 7, out.data(), 4, 1.0, 0.5, 8), 0u);
    EXPECT_EQ(scale.sourceLines(), 0u);
    memory.FailAll(false);
    EXPECT_EQ(scale.Run(block.data(), 4, 7, out.data(), 4, 1.0, 0.5, 8), 3u);
}

}  // namespace
}  // namespace s120
