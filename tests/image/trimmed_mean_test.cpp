#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "pipeline/trimmed_mean.h"

namespace s120 {
namespace {

TEST(TrimmedMean, DropsTheLowestAndHighestThirds) {
    struct Case {
        const char* name;
        std::vector<uint16_t> values;
        uint16_t expected;
    };
    std::vector<uint16_t> ninety(90);
    std::iota(ninety.begin(), ninety.end(), 1000);  // keeps 1030 .. 1059
    std::mt19937 random(1);
    std::shuffle(ninety.begin(), ninety.end(), random);
    const Case cases[] = {
        {"90 values keep the middle 30", ninety, (1030 + 1059) / 2},
        {"12 values keep 4", {9, 1, 8, 2, 7, 3, 6, 4, 5, 100, 0, 50}, (4 + 5 + 6 + 7) / 4},
        {"8 values drop 2 and 2", {10, 20, 30, 40, 50, 60, 70, 80}, (30 + 40 + 50 + 60) / 4},
        {"2 values average both", {3, 8}, 5},
        {"1 value is itself", {0xFFFF}, 0xFFFF},
        {"extremes never reach the mean",
         {0xFFFF, 0, 0xFFFF, 300, 0, 0xFFFF, 301, 0, 302, 0xFFFF, 0, 303},
         (300 + 301 + 302 + 303) / 4},
        {"sum above 16 bits", std::vector<uint16_t>(30, 0xFFF0), 0xFFF0},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> v = c.values;
        EXPECT_EQ(TrimmedMean(v.data(), static_cast<uint32_t>(v.size())), c.expected) << c.name;
    }
}

TEST(TrimmedMean, CountIsTakenModulo256) {
    std::vector<uint16_t> v(258, 7);
    v[0] = 1;
    v[1] = 3;  // n = 258 counts as 2
    EXPECT_EQ(TrimmedMean(v.data(), 258), 2);
    EXPECT_EQ(TrimmedMean(v.data(), 256), 0);  // counts as none
}

TEST(ColumnTrimmedMeans, ReducesEveryColumnOnItsOwn) {
    const uint32_t lines = 12, samples = 5;
    std::vector<uint16_t> source(lines * samples);
    for (uint32_t line = 0; line < lines; ++line) {
        for (uint32_t k = 0; k < samples; ++k) {
            // Column k: values 100k + line, with one wild value per column.
            source[line * samples + k] = static_cast<uint16_t>(line == k ? 60000 : 100 * k + line);
        }
    }
    std::vector<uint16_t> destination(samples);
    ColumnTrimmedMeans(destination.data(), source.data(), lines, samples);
    for (uint32_t k = 0; k < samples; ++k) {
        // 12 values drop 4 low and 4 high: the wild value is always among the high ones.
        std::vector<uint16_t> column;
        for (uint32_t line = 0; line < lines; ++line)
            column.push_back(source[line * samples + k]);
        std::sort(column.begin(), column.end());
        EXPECT_EQ(destination[k], (column[4] + column[5] + column[6] + column[7]) / 4) << k;
    }
}

// Every column as the single-column reduction gives it, for line counts around the sorting's
// power-of-two sizes and the count's wrap at 256, with column counts that leave a partial group
// and values at both ends of the range (the padding uses the largest level).
TEST(ColumnTrimmedMeans, MatchesTheSingleColumnReductionForEveryLineCount) {
    std::mt19937 random(7);
    for (uint32_t lines : {1u, 2u, 3u, 4u, 5u, 15u, 16u, 17u, 90u, 128u, 129u, 255u, 256u, 258u}) {
        for (uint32_t samples : {1u, 16u, 37u}) {
            std::vector<uint16_t> source(size_t{lines} * samples);
            for (uint16_t& v : source) {
                const uint32_t pick = random() % 8;
                v = pick == 0 ? 0 : pick == 1 ? 0xFFFF : static_cast<uint16_t>(random());
            }
            std::vector<uint16_t> destination(samples, 0x1234);
            ColumnTrimmedMeans(destination.data(), source.data(), lines, samples);
            for (uint32_t k = 0; k < samples; ++k) {
                std::vector<uint16_t> column;
                for (uint32_t line = 0; line < lines; ++line)
                    column.push_back(source[size_t{line} * samples + k]);
                ASSERT_EQ(destination[k], TrimmedMean(column.data(), lines))
                    << lines << " lines, column " << k << " of " << samples;
            }
        }
    }
}

}  // namespace
}  // namespace s120
