// Caller curves, built-in tone curves and the lookup table built from both.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "pipeline/gamma_tables.h"

namespace s120 {
namespace {

std::array<uint8_t, 256> Identity() {
    std::array<uint8_t, 256> t;
    std::iota(t.begin(), t.end(), 0);
    return t;
}

TEST(SetGammaTable, RefusesWrongCountChannelOrTableAndChangesNothing) {
    GammaTables gamma;
    const auto identity = Identity();
    struct Case {
        const char* name;
        const uint8_t* table;
        uint32_t channel;
        uint32_t count;
    };
    const Case refused[] = {
        {"count 255", identity.data(), 0, 255}, {"count 257", identity.data(), 1, 257},
        {"channel 4", identity.data(), 4, 256}, {"channel 255", identity.data(), 0xFF, 256},
        {"no table", nullptr, 0, 256},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(gamma.SetGammaTable(c.table, c.channel, c.count)) << c.name;
        for (uint32_t ch = 0; ch < 3; ++ch) {
            const uint16_t* t = gamma.gammaTable64k(ch);
            ASSERT_TRUE(std::all_of(t, t + GammaTables::kEntries, [](uint16_t v) {
                return v == 0;
            })) << c.name;
        }
    }
    // Only the low byte of the channel and the low 16 bits of the count are looked at.
    EXPECT_TRUE(gamma.SetGammaTable(identity.data(), 0x100 | 2, 0x10000 | 256));
    EXPECT_EQ(gamma.gammaTable64k(1)[0x1234], 0x1200);
    EXPECT_EQ(gamma.gammaTable64k(0)[0x1234], 0);
}

TEST(SetGammaTable, ChannelZeroSetsAllThreeOthersOne) {
    GammaTables gamma;
    std::array<uint8_t, 256> table;
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(255 - i);
    ASSERT_TRUE(gamma.SetGammaTable(table.data(), 0, 256));
    for (uint32_t ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(gamma.gammaTable64k(ch)[0], 255 * 256);
        EXPECT_EQ(gamma.gammaTable64k(ch)[0xFFFF], 0);
        EXPECT_EQ(gamma.gammaTable64k(ch)[0x01FF], 254 * 256);
    }
    const auto identity = Identity();
    ASSERT_TRUE(gamma.SetGammaTable(identity.data(), 3, 256));
    EXPECT_EQ(gamma.gammaTable64k(2)[0x8000], 0x8000);
    EXPECT_EQ(gamma.gammaTable64k(0)[0x8000], 127 * 256);
}

TEST(ToneCurve, EveryCurveRunsFrom1024ToTheTopMonotonically) {
    for (uint16_t res : {300, 600, 1200}) {
        for (uint32_t c = 0; c < 3; ++c) {
            uint16_t curve[256];
            BuildToneCurve(res, c, curve);
            EXPECT_EQ(curve[0], 1024) << res << " " << c;
            EXPECT_GE(curve[255], 65280) << res << " " << c;
            for (int i = 1; i < 256; ++i)
                ASSERT_GE(curve[i], curve[i - 1]) << res << " " << c << " " << i;
        }
    }
}

// The knot rows are chosen by hwXRes; anything but 600 and 1200 uses the 300 rows.
TEST(ToneCurve, KnotsByResolutionClass) {
    struct Case {
        uint16_t hwXRes;
        uint32_t channel;
        int input;
        uint16_t expected;
    };
    const Case cases[] = {
        // First segment: 1024 + i × 512 / X1, truncated (its last input int(X1) belongs to
        // the next segment).
        {1200, 0, 2, static_cast<uint16_t>(1024 + 2 * (512 / 3.7))},
        {600, 0, 2, static_cast<uint16_t>(1024 + 2 * (512 / 3.51))},
        {300, 0, 3, static_cast<uint16_t>(1024 + 3 * (512 / 4.06))},
        {75, 0, 3, static_cast<uint16_t>(1024 + 3 * (512 / 4.06))},
        {300, 2, 3, static_cast<uint16_t>(1024 + 3 * (512 / 4.41))},
        {1200, 0, 3, 6 * 256},
        // A segment's first input holds its knot's level: X1 = 4 starts the second segment at
        // 6 × 256; input 6 = int(6.15) is rewritten by the third segment with 8.1 × 256.
        {300, 1, 4, 6 * 256},
        {300, 1, 6, static_cast<uint16_t>(8.1 * 256)},
    };
    for (const Case& c : cases) {
        uint16_t curve[256];
        BuildToneCurve(c.hwXRes, c.channel, curve);
        EXPECT_EQ(curve[c.input], c.expected) << c.hwXRes << " " << c.channel << " " << c.input;
    }
}

TEST(BuildGammaLut, ChainsToneCurveAndCallerTable) {
    GammaTables gamma;
    // No table ever set: every sample becomes 0.
    gamma.BuildGammaLut(300);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(gamma.gammaLut().table[1][i], 0);

    const auto identity = Identity();
    ASSERT_TRUE(gamma.SetGammaTable(identity.data(), 0, 256));
    for (uint16_t res : {300, 600, 1200}) {
        gamma.BuildGammaLut(res);
        for (uint32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(gamma.gammaLut().table[c][0], 1024);     // caller level 4
            EXPECT_EQ(gamma.gammaLut().table[c][255], 65280);  // caller level 255
            for (int i = 0; i < 256; ++i) {
                ASSERT_EQ(gamma.gammaLut().table[c][i],
                          gamma.gammaTable64k(c)[gamma.toneCurve(c)[i]]);
            }
        }
    }
}

}  // namespace
}  // namespace s120
