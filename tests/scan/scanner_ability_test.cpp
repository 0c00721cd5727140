// The capability records, checked byte by byte at their offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "setup/scanner_ability.h"

namespace s120 {
namespace {

// Puts the value together byte by byte, so the check does not depend on the byte order or
// alignment of the host: B0 04 gives 0x04B0, which is 1200.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}

// Indices 0 to 8 have names of their own; anything beyond falls back to the first name, tried just
// past the end and at the largest uint8_t.
TEST(ScannerAbility, ModelTable) {
    const char* expected[] = {"ZN0700",  "ZN0700A", "ZN0700B", "ZN0700C", "ZN0900A",
                              "ZN0900B", "ZN0900C", "QL-80",   "RT-35"};
    for (uint8_t i = 0; i < 9; ++i)
        EXPECT_STREQ(ModelName(i), expected[i]) << int(i);
    EXPECT_STREQ(ModelName(9), "ZN0700");
    EXPECT_STREQ(ModelName(255), "ZN0700");
}

TEST(ScannerAbility, RecordBytes) {
    AbilityInfo info;
    // Filled with 0xEE first, so that a byte the function leaves unwritten shows up where a zero
    // is expected.
    std::memset(&info, 0xEE, sizeof info);
    FillScannerAbility(info, 7);
    const auto* b = reinterpret_cast<const uint8_t*>(&info);
    // Eight bytes are compared, so the zero padding after the five letters is checked too.
    EXPECT_EQ(std::memcmp(b, "QL-80\0\0\0", 8), 0);
    EXPECT_EQ(std::memcmp(b + 8, "1.27", 4), 0);
    EXPECT_EQ(Le16(b + 12), 1200);
    EXPECT_EQ(Le16(b + 14), 1200);
    EXPECT_EQ(Le16(b + 16), 1200);
    EXPECT_EQ(b[18], 0x89);
    EXPECT_EQ(b[19], 1);
    EXPECT_EQ(b[20], 0xA0);
    EXPECT_EQ(b[21], 0x80);
    EXPECT_EQ(Le16(b + 22), 2552);
    EXPECT_EQ(Le16(b + 24), 3510);
    EXPECT_EQ(std::vector<uint8_t>(b + 26, b + 44), std::vector<uint8_t>(18, 0));
}

TEST(ScannerAbility, ExtendedRecordBytes) {
    AbilityInfoEx info;
    std::memset(&info, 0xEE, sizeof info);
    FillScannerAbilityEx(info, 4);
    const auto* b = reinterpret_cast<const uint8_t*>(&info);
    // Starts as all zeros with only the known fields put in, so the comparison also proves that
    // the gaps between them are cleared. The texts are copied without a terminator, which the
    // zeros already supply.
    std::vector<uint8_t> expected(142, 0);
    auto put = [&](size_t at, const char* text) { std::memcpy(&expected[at], text, strlen(text)); };
    auto put16 = [&](size_t at, uint16_t v) {
        expected[at] = static_cast<uint8_t>(v);
        expected[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put(0, "VORTANE");
    put(12, "ZN0900A");
    put(32, "1.27");
    put(40, "USB");
    put(52, "unknown");
    put16(68, 0x4000);
    put16(70, 0x0080);
    put16(72, 0x0BF7);
    put16(74, 0x8071);
    put16(80, 2552);
    put16(82, 3510);
    for (size_t at = 88; at <= 96; at += 2)
        put16(at, 1200);
    put16(98, 160);
    put16(100, 128);
    const uint8_t bytes104[] = {0xC0, 0x90, 0, 0, 8, 1, 1, 16, 16, 1};
    std::memcpy(&expected[104], bytes104, sizeof bytes104);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 142), expected);
    // The same bytes read as 32-bit values: 0x4000 at 68 and 0x0080 at 70 make 0x00804000.
    EXPECT_EQ(Le32(b + 68), 0x00804000u);
    EXPECT_EQ(Le32(b + 72), 0x80710BF7u);
}

}  // namespace
}  // namespace s120
