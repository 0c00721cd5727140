// The settings store on the registry, with values that `wine reg add` wrote into the test
// prefix (see prepare_prefix.sh):
//   HKLM\SOFTWARE\Norvane\Tiverel\RegModify
//     Work=1, 168=200, 1d4~1d7=-1 (name in lower case), 160~161=4660, B2="  +7 apples",
//     Long=1500 characters
//   HKLM\SOFTWARE\S120Tests\WorkOff\SOFTWARE\Norvane\Tiverel\RegModify: Work=0, 168=200
//   HKLM\SOFTWARE\S120Tests\Empty\SOFTWARE\Norvane\Tiverel\RegModify: no values
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/context_initialization.h"
#include "model/registry_settings.h"
#include "platform/win32/registry_settings_store.h"

namespace s120::win32 {
namespace {

// Has to match the length of the Long value in the prefix. It must also reach kRegistryBufferBytes
// - 1, since the lookup test expects that many characters of Long to come back.
constexpr size_t kLongValueChars = 1500;

// Every member, so that a difference names the register.
void ExpectShadow(const RegisterShadow& actual, const RegisterShadow& expected,
                  const std::string& where) {
    // The trace adds `where` to every failure below, and EXPECT rather than ASSERT lets one run
    // report all differing registers.
    SCOPED_TRACE(where);
    EXPECT_EQ(actual.r82, expected.r82);
    EXPECT_EQ(actual.r1EC, expected.r1EC);
    EXPECT_EQ(actual.r1F0, expected.r1F0);
    // Compared element by element so that a failure also prints the index.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(actual.r160[i], expected.r160[i]) << i;
    EXPECT_EQ(actual.r168, expected.r168);
    EXPECT_EQ(actual.r1D0, expected.r1D0);
    EXPECT_EQ(actual.r1D4, expected.r1D4);
    EXPECT_EQ(actual.r1D8, expected.r1D8);
    EXPECT_EQ(actual.r1DC, expected.r1DC);
    EXPECT_EQ(actual.r1E4, expected.r1E4);
    EXPECT_EQ(actual.r1E8, expected.r1E8);
    EXPECT_EQ(actual.rB2, expected.rB2);
    EXPECT_EQ(actual.rB3, expected.rB3);
    EXPECT_EQ(actual.rCC, expected.rCC);
    EXPECT_EQ(actual.rD0, expected.rD0);
}

TEST(RegistrySettingsStoreTest, ValuesAreFoundByNameInAnyCase) {
    RegistrySettingsStore store;
    struct Case {
        const char* name;
        bool found;
        std::string text;
    };
    // The name 1D4~1D7 is stored in lower case and b2 in upper case, so both directions of case
    // folding are covered. "16" and "Wor" are beginnings of the stored names 168 and Work, so a
    // lookup that compared only a prefix would fail here.
    const Case cases[] = {
        {"Work", true, "1"},
        {"work", true, "1"},
        {"WORK", true, "1"},
        {"1D4~1D7", true, "-1"},
        {"b2", true, "  +7 apples"},
        {"168", true, "200"},
        {"Long", true, std::string(kRegistryBufferBytes - 1, 'x')},
        {"16", false, ""},
        {"Wor", false, ""},
    };
    for (const Case& c : cases) {
        char buffer[kRegistryBufferBytes];
        // The fill makes an untouched buffer visible: a name that is not found must still leave an
        // empty string. For Long, a missing terminator would give kRegistryBufferBytes characters
        // instead of one fewer, and strnlen keeps that check inside the buffer.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(ReadRegistryString(store, kRegModifyKey, c.name, buffer), c.found) << c.name;
        EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)), c.text) << c.name;
    }
}

TEST(RegistrySettingsStoreTest, KeyInfoCountsValuesAndTheLongestData) {
    RegistrySettingsStore store;
    std::unique_ptr<SettingsKey> key = store.OpenKey(kRegModifyKey);
    ASSERT_NE(key, nullptr);
    uint32_t count = 0, longest = 0;
    ASSERT_TRUE(key->QueryInfo(count, longest));
    // Work, 168, 1d4~1d7, 160~161, B2 and Long; a value added to this key in the prefix changes
    // the count.
    EXPECT_EQ(count, 6u);
    EXPECT_GE(longest, kLongValueChars + 1);  // the text and its NUL

    // Enumeration hands out every value once, with its data.
    int seen = 0;
    for (uint32_t index = 0; index < count; ++index) {
        std::string name;
        std::vector<char> data;
        // Uses the longest data size from QueryInfo, so that call has to come first.
        ASSERT_TRUE(key->EnumValue(index, name, data, longest)) << index;
        if (name == "168") {
            ++seen;
            // Reads up to the first NUL, so the data must arrive with its terminator.
            EXPECT_EQ(std::string(data.data()), "200");
        }
    }
    EXPECT_EQ(seen, 1);
    std::string name;
    std::vector<char> data;
    // The valid indexes run from 0 to count - 1, so count is the first one past the end.
    EXPECT_FALSE(key->EnumValue(count, name, data, longest));
}

TEST(RegistrySettingsStoreTest, AMissingKeyOrAKeyWithoutValuesFindsNothing) {
    // The first prefix has no key at all, the second has the key but no values; a reader must see
    // no difference between them.
    for (const char* prefix : {"SOFTWARE\\S120Tests\\Absent", "SOFTWARE\\S120Tests\\Empty"}) {
        RegistrySettingsStore store(HKEY_LOCAL_MACHINE, prefix);
        // Old text in the buffer shows that a failed read empties it rather than leaving it alone.
        char buffer[kRegistryBufferBytes] = "left over";
        EXPECT_FALSE(ReadRegistryString(store, kRegModifyKey, "Work", buffer)) << prefix;
        EXPECT_EQ(buffer[0], 0) << prefix;
    }
    RegistrySettingsStore absent(HKEY_LOCAL_MACHINE, "SOFTWARE\\S120Tests\\Absent");
    EXPECT_EQ(absent.OpenKey(kRegModifyKey), nullptr);
}

TEST(RegistrySettingsStoreTest, TheWorkSwitchAppliesTheRegisterShadowOverrides) {
    RegistrySettingsStore store;
    ScannerContext context{};
    InitializeContext(context, store);
    // Starts from the defaults and changes just the overridden registers, so an override that
    // spills into another register fails as well. The stored text is decimal: 200 is 0xC8, -1
    // wraps to 0xFFFFFFFF, and 4660 is 0x1234, which lands in the first element of r160. For B2, "
    // +7 apples" gives 7: leading blanks and the sign are accepted and the number ends at the
    // first other character.
    RegisterShadow expected = DefaultRegisterShadow();
    expected.r168 = 0xC8;
    expected.r1D4 = 0xFFFFFFFF;
    expected.r160[0] = 0x1234;
    expected.rB2 = 7;
    ExpectShadow(context.shadow, expected, "Work on");
}

TEST(RegistrySettingsStoreTest, WithTheWorkSwitchOffOrNoValuesTheDefaultsStay) {
    // WorkOff also holds 168=200, so r168 would become 0xC8 there if the overrides were applied
    // without looking at Work.
    for (const char* prefix : {"SOFTWARE\\S120Tests\\WorkOff", "SOFTWARE\\S120Tests\\Empty",
                               "SOFTWARE\\S120Tests\\Absent"}) {
        RegistrySettingsStore store(HKEY_LOCAL_MACHINE, prefix);
        ScannerContext context{};
        InitializeContext(context, store);
        ExpectShadow(context.shadow, DefaultRegisterShadow(), prefix);
    }
}

}  // namespace
}  // namespace s120::win32
