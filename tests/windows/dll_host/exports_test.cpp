// The DLL's export table as a loader sees it, and the calling convention of the exports.
#include <gtest/gtest.h>

#include <vector>

#include "callee_cleanup.h"
#include "driver_library.h"
#include "host_process.h"

namespace s120::host {
namespace {

class ExportsTest : public testing::Test {
  protected:
    DriverLibrary driver{Settings().dllPath};
};

TEST_F(ExportsTest, EveryExportIsFoundByNameAndByItsOrdinal) {
    ASSERT_TRUE(driver.loaded()) << Settings().dllPath;
    for (const ExportName& entry : kExports) {
        FARPROC byName = driver.Find(entry.name);
        FARPROC byOrdinal = GetProcAddress(driver.module(), MAKEINTRESOURCEA(entry.ordinal));
        EXPECT_NE(byName, nullptr) << entry.name;
        EXPECT_EQ(byName, byOrdinal) << entry.name << " at ordinal " << entry.ordinal;
    }
    EXPECT_EQ(GetProcAddress(driver.module(), MAKEINTRESOURCEA(27)), nullptr);
    // Decorated names are not exported.
    EXPECT_EQ(driver.Find("InitializeDriver@0"), nullptr);
    EXPECT_EQ(driver.Find("_InitializeDriver@0"), nullptr);
}

// Calls that have no effect on the device, with their argument counts: each removes its own
// arguments, except SetMemberOfStructure, whose caller removes them.
TEST_F(ExportsTest, CalleeRemovesArgumentsExceptForSetMemberOfStructure) {
    ASSERT_TRUE(driver.loaded());
    uint8_t a = 0, b = 0, c = 0, d = 0;
    AbilityInfo ability{};
    AbilityInfoEx abilityEx{};
    uint32_t record = 0x00000F00;  // header that asks for nothing
    uint32_t memberResult = 0;
    auto word = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    struct Case {
        const char* name;
        std::vector<uint32_t> arguments;
        uint32_t removed;
    };
    const Case cases[] = {
        {"ResetScanner", {7}, 4},
        {"CheckPushButton", {0}, 4},
        {"GetScannerAbility", {word(&ability)}, 4},
        {"GetScannerAbilityEx", {word(&abilityEx)}, 4},
        {"GetScannerStatus", {word(&a), word(&b), word(&c), word(&d)}, 16},
        {"SetMemberOfStructure", {1, 2, word(&record), 0x1234, word(&memberResult)}, 0},
    };
    for (const Case& call : cases) {
        void* function = reinterpret_cast<void*>(driver.Find(call.name));
        ASSERT_NE(function, nullptr) << call.name;
        MeasuredCall measured = CallMeasuringCleanup(function, call.arguments.data(),
                                                     static_cast<uint32_t>(call.arguments.size()));
        EXPECT_EQ(measured.result, 1) << call.name;
        EXPECT_EQ(measured.bytesRemoved, call.removed) << call.name;
    }
    EXPECT_EQ(memberResult, 0x1234u);
}

}  // namespace
}  // namespace s120::host
