// 16-bit raw lines through the mirror and channel shift: whole samples must land where the
// 8-bit step puts bytes, with their two bytes together and in their order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pipeline/mirror_and_shift.h"

namespace s120 {
namespace {

// A sample code whose two bytes differ and that says where it came from.
uint16_t Code(uint32_t pixel, uint32_t channel) {
    return static_cast<uint16_t>(0x8000 | (pixel << 2) | channel);
}

uint16_t SampleAt(const std::vector<uint8_t>& line, size_t index) {
    uint16_t v = 0;
    std::memcpy(&v, line.data() + 2 * index, 2);
    return v;
}

TEST(MirrorAndShift16, MovesWholeSamplesLikeTheEightBitStepMovesBytes) {
    struct Case {
        bool colour;
        uint32_t pixels;
    };
    for (const Case c : {Case{true, 64}, Case{true, 65}, Case{false, 64}, Case{false, 2568}}) {
        SCOPED_TRACE(c.colour ? "colour" : "grey");
        const uint32_t channels = c.colour ? 3 : 1;
        const uint32_t r = c.pixels * channels * 2;
        std::vector<uint8_t> line(r + 2 * channels * 16, 0xEE);
        for (uint32_t p = 0; p < c.pixels; ++p) {
            for (uint32_t ch = 0; ch < channels; ++ch) {
                const uint16_t v = Code(p, ch);
                std::memcpy(line.data() + 2 * (p * channels + ch), &v, 2);
            }
        }
        MirrorAndShiftLines(line.data(), 1, r, c.colour, 2);
        for (uint32_t p = 0; p + 16 < c.pixels; ++p) {
            const uint32_t mirrored = c.pixels - 17 - p;
            if (c.colour) {
                ASSERT_EQ(SampleAt(line, 3 * p + 1), Code(p, 1)) << p;
                ASSERT_EQ(SampleAt(line, 3 * p), Code(mirrored, 0)) << p;
                ASSERT_EQ(SampleAt(line, 3 * p + 2), Code(mirrored, 2)) << p;
            } else {
                ASSERT_EQ(SampleAt(line, p), Code(mirrored, 0)) << p;
            }
        }
        // The last 16 pixels take their shifted samples from behind the line.
        EXPECT_EQ(SampleAt(line, channels * (c.pixels - 1)), 0xEEEE);
    }
}

}  // namespace
}  // namespace s120
