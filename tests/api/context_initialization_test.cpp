#include "model/context_initialization.h"

#include <gtest/gtest.h>

#include "support/memory_settings_store.h"

namespace s120 {
namespace {

using test::MemorySettingsStore;

// The empty store has no "Work" entry either, so these are the built-in values, including some
// outside the shadow such as MemoryTiming.
TEST(InitializeContext, WithoutSettingsTheShadowHoldsTheDefaults) {
    MemorySettingsStore store;
    ScannerContext context;
    InitializeContext(context, store);
    const RegisterShadow& s = context.shadow;
    EXPECT_EQ(s.r82, 0xE38E3800u);
    EXPECT_EQ(s.r1EC, 0x00C00000u);
    EXPECT_EQ(s.r1F0, 0x30000000u);
    EXPECT_EQ(s.r160[0], 0x0000);
    EXPECT_EQ(s.r160[1], 0x1206);
    EXPECT_EQ(s.r160[2], 0x1206);
    EXPECT_EQ(s.r160[3], 0x1206);
    EXPECT_EQ(s.r168, 0x0A);
    EXPECT_EQ(s.r1D0, 0u);
    EXPECT_EQ(s.r1D4, 0xF83F8000u);
    EXPECT_EQ(s.rB2, 0x01);
    EXPECT_EQ(s.rB3, 0x08);
    EXPECT_EQ(s.rCC, 0x18);
    EXPECT_EQ(s.rD0, 0x01);
    EXPECT_EQ(context.MemoryTiming, 0x40);
    EXPECT_EQ(context.MaxReadChunk, 0x80000u);
    EXPECT_EQ(context.scanSettings.motorTableSlot, 63);
}

TEST(InitializeContext, OverridesLandInTheirShadowMember) {
    // word points to the shadow member that the setting must reach, which lets one loop check them
    // all.
    struct Case {
        const char* name;
        const char* text;
        uint32_t RegisterShadow::*word;
        uint32_t expectedWord;
    };
    // Text is read as a signed decimal number and stored as its 32-bit pattern: "-1" becomes
    // 0xFFFFFFFF and "16909060" becomes 0x01020304. Leading blanks are skipped. Text without
    // digits counts as 0 and still replaces the default, here 0x00C00000.
    const Case words[] = {
        {"1D4~1D7", "-1", &RegisterShadow::r1D4, 0xFFFFFFFFu},
        {"82~85", "16909060", &RegisterShadow::r82, 0x01020304u},
        {"1F0~1F3", "5", &RegisterShadow::r1F0, 5u},
        {"1EC~1EF", "abc", &RegisterShadow::r1EC, 0u},
        {"1D0~1D3", " 77", &RegisterShadow::r1D0, 77u},
    };
    for (const Case& c : words) {
        // A new store and context for each case, so that no override carries over to the next.
        MemorySettingsStore store;
        store.Set("Work", "1");
        store.Set(c.name, c.text);
        ScannerContext context;
        InitializeContext(context, store);
        EXPECT_EQ(context.shadow.*c.word, c.expectedWord) << c.name;
    }

    // Narrow members keep the low bits of the number: 65537 is 0x10001 and leaves 0x0001 in 16
    // bits, 300 is 0x12C and leaves 0x2C in 8 bits, and -2 becomes 0xFE. The setting "166~167"
    // lands in r160[3], three 16-bit words after 0x160. Members without a setting, such as r160[1]
    // and rB3, keep their defaults.
    MemorySettingsStore store;
    store.Set("Work", "1");
    store.Set("160~161", "4660");
    store.Set("166~167", "65537");
    store.Set("168", "200");
    store.Set("b2", "300");
    store.Set("D0", "-2");
    ScannerContext context;
    InitializeContext(context, store);
    EXPECT_EQ(context.shadow.r160[0], 0x1234);
    EXPECT_EQ(context.shadow.r160[1], 0x1206);
    EXPECT_EQ(context.shadow.r160[3], 0x0001);
    EXPECT_EQ(context.shadow.r168, 0xC8);
    EXPECT_EQ(context.shadow.rB2, 0x2C);
    EXPECT_EQ(context.shadow.rD0, 0xFE);
    EXPECT_EQ(context.shadow.rB3, 0x08);
}

// "Work" set to "0" acts like a missing entry: the 200 stored for "168" is ignored.
TEST(InitializeContext, NoOverrideWithoutTheWorkSwitch) {
    MemorySettingsStore store;
    store.Set("Work", "0");
    store.Set("168", "200");
    ScannerContext context;
    InitializeContext(context, store);
    EXPECT_EQ(context.shadow.r168, 0x0A);
}

// The fields start out non-zero so that the reset can be seen. hwXRes must survive it, because a
// repeated initialization keeps the scan settings.
TEST(InitializeContext, DropsCalibrationResultsAndTransferState) {
    MemorySettingsStore store;
    ScannerContext context;
    context.calibration.LampReady = 1;
    context.calibration.LampPwmValid = 1;
    context.calibration.AfeOffsets[1][2] = 9;
    context.calibration.LampPwm[2][0] = 300;
    context.ScannerInitialized = 1;
    context.transfer.BytesDelivered = 5;
    context.geometry.CarriagePosition = 100;
    context.scanSettings.hwXRes = 600;  // the scan settings are kept
    InitializeContext(context, store);
    EXPECT_EQ(context.calibration.LampReady, 0u);
    EXPECT_EQ(context.calibration.LampPwmValid, 0u);
    EXPECT_EQ(context.calibration.AfeOffsets[1][2], 0);
    EXPECT_EQ(context.calibration.LampPwm[2][0], 0);
    EXPECT_EQ(context.ScannerInitialized, 0);
    EXPECT_EQ(context.transfer.BytesDelivered, 0u);
    EXPECT_EQ(context.geometry.CarriagePosition, 0u);
    EXPECT_EQ(context.scanSettings.hwXRes, 600);
}

TEST(InitializeRegisterLists, TemplatesHaveTheirRegistersAndStartingValues) {
    MemorySettingsStore store;
    store.Set("Work", "1");
    store.Set("CC", "33");
    store.Set("1D4~1D7", "305419896");  // 0x12345678
    ScannerContext context;
    InitializeContext(context, store);
    InitializeRegisterLists(context);

    // Counts and end positions pin the layout: with 81 pairs the last index is 80.
    EXPECT_EQ(context.ScanRegsLow.pairCount(), 81u);
    EXPECT_EQ(context.ScanRegsHigh.pairCount(), 97u);
    EXPECT_EQ(context.ScanRegsHigh2.pairCount(), 84u);
    EXPECT_EQ(context.ScanRegsLow.registerAt(0), 0x58);
    EXPECT_EQ(context.ScanRegsLow.registerAt(80), 0xFF);
    EXPECT_EQ(context.ScanRegsHigh.registerAt(0), 0x160);
    EXPECT_EQ(context.ScanRegsHigh.registerAt(96), 0x1FD);
    EXPECT_EQ(context.ScanRegsHigh2.registerAt(83), 0x2CF);

    struct Value {
        uint16_t reg;
        uint8_t value;
    };
    // 0xCC carries the override 33, while 0xB2, 0xB3 and 0xD0 carry the shadow's defaults.
    const Value low[] = {{0x94, 0x31}, {0x95, 0x47}, {0x96, 0x29}, {0xB2, 0x01}, {0xB3, 0x08},
                         {0xCC, 33},   {0xD0, 0x01}, {0xD8, 0x05}, {0xD9, 0x3C}, {0xDC, 0x01},
                         {0xDE, 0x01}, {0xF5, 0x10}, {0xF8, 0x02}, {0x58, 0},    {0xFF, 0}};
    for (const Value& v : low)
        EXPECT_EQ(context.ScanRegsLow.Get(v.reg), v.value) << v.reg;
    // A 32-bit shadow value is spread over four registers, low byte first: 0x12345678 puts 0x78 in
    // 0x1D4 and 0x12 in 0x1D7.
    const Value high[] = {{0x1D4, 0x78}, {0x1D5, 0x56}, {0x1D6, 0x34}, {0x1D7, 0x12}, {0x160, 0}};
    for (const Value& v : high)
        EXPECT_EQ(context.ScanRegsHigh.Get(v.reg), v.value) << v.reg;
    const Value high2[] = {{0x27F, 1}, {0x280, 5}, {0x281, 0}, {0x282, 1}, {0x283, 1}};
    for (const Value& v : high2)
        EXPECT_EQ(context.ScanRegsHigh2.Get(v.reg), v.value) << v.reg;
    // Bank registers go on the wire as their low byte.
    EXPECT_EQ(context.ScanRegsHigh2.bytes()[0], 0x60);
}

}  // namespace
}  // namespace s120
