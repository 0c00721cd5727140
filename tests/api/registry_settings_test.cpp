/*
 * Checks how settings text becomes numbers, how a value is looked up in a store, and how the two
 * combine into an on/off switch. Each test fills its own in-memory store, so no state passes
 * between them. A lookup reports success by its return value and leaves the text, or an empty
 * string, in the caller's buffer.
 */
#include "model/registry_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/memory_settings_store.h"

namespace s120 {
namespace {

using test::MemorySettingsStore;

TEST(RegistryNumber, ConvertsLikeTheDriverAlwaysHas) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Overflow wraps modulo 2^32 instead of clamping: 4294967297 is 2^32 + 1 and gives 1. A sign
    // must touch its digits, and a leading zero does not mean octal.
    const Case cases[] = {
        {"200", 200},
        {"  42", 42},
        {"\t7", 7},
        {"-1", -1},
        {"+15", 15},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"--5", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"4294967296", 0},
        {"4294967297", 1},
        {"99999999999999999999", 1661992959},
        {"4660", 0x1234},
        {"0300", 300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RegistryNumber(c.text), c.value) << "text \"" << c.text << "\"";
    }
}

TEST(ReadRegistryString, FindsValuesInAnyCaseAndCopiesTheirText) {
    MemorySettingsStore store;
    store.Set("work", "1");
    store.Set("1d4~1D7", "-1");
    char buffer[kRegistryBufferBytes];
    ASSERT_TRUE(ReadRegistryString(store, kRegModifyKey, "Work", buffer));
    EXPECT_STREQ(buffer, "1");
    ASSERT_TRUE(
        ReadRegistryString(store, "software\\norvane\\tiverel\\regmodify", "1D4~1D7", buffer));
    EXPECT_STREQ(buffer, "-1");
}

TEST(ReadRegistryString, AbsentKeyValueOrFailedEnumerationLeavesAnEmptyBuffer) {
    char buffer[kRegistryBufferBytes];
    MemorySettingsStore empty;
    // Filled with 'x' so that a zero first byte can only come from the call.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(ReadRegistryString(empty, kRegModifyKey, "Work", buffer));
    EXPECT_EQ(buffer[0], 0);

    MemorySettingsStore store;
    store.Set("B2", "5");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(ReadRegistryString(store, kRegModifyKey, "B3", buffer));
    EXPECT_EQ(buffer[0], 0);

    store.Set("B3", "6");
    // B3 is now stored, so a false result comes from the failed enumeration, not from absence.
    store.FailEnumerationAt(1);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(ReadRegistryString(store, kRegModifyKey, "B3", buffer));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
}

TEST(ReadRegistryString, LongDataIsCutTo1023Characters) {
    MemorySettingsStore store;
    store.Set("Work", std::string(5000, '7'));
    char buffer[kRegistryBufferBytes];
    ASSERT_TRUE(ReadRegistryString(store, kRegModifyKey, "Work", buffer));
    // strlen stops here only if a zero byte follows the cut text, so termination is checked too.
    EXPECT_EQ(std::strlen(buffer), 1023u);
}

TEST(RegModify, WorkSwitchNeedsANonZeroNumber) {
    struct Case {
        const char* work;  // nullptr: absent
        bool enabled;
    };
    const Case cases[] = {{nullptr, false}, {"0", false},  {"1", true},
                          {"abc", false},   {" -3", true}, {"00", false}};
    for (const Case& c : cases) {
        MemorySettingsStore store;
        // Present in every case, so that only Work decides the result.
        store.Set("168", "200");
        if (c.work)
            store.Set("Work", c.work);
        EXPECT_EQ(RegModifyEnabled(store), c.enabled) << (c.work ? c.work : "(absent)");
    }
}

}  // namespace
}  // namespace s120
