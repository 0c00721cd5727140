// The process's choices from its environment.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "process/posix/process_platform.h"

namespace s120::posix {
namespace {

// Hands the settings reader a map in place of the real environment, so the tests neither depend on
// the process's variables nor change them. A missing name gives nullptr as getenv does, while an
// empty value gives a pointer to an empty string, which keeps unset and empty apart. The pointers
// lead into the caller's map, which outlives the call. The tests go from defaults through replaced
// values to malformed ones, and finish with the USB id parser on its own.
ProcessSettings SettingsFrom(const std::map<std::string, std::string>& environment) {
    return ReadProcessSettings([&](const char* name) -> const char* {
        auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    });
}

TEST(ProcessSettingsTest, DefaultsWithoutEnvironment) {
    ProcessSettings settings = SettingsFrom({});
    EXPECT_FALSE(settings.virtualScanner);
    EXPECT_EQ(settings.settingsPath, "/etc/s120/settings.reg");
    EXPECT_EQ(settings.lockName, "Global\\QX734_U");
    EXPECT_EQ(settings.usbIds.vendorId, kDefaultUsbIds.vendorId);
    EXPECT_EQ(settings.usbIds.baseProductId, kDefaultUsbIds.baseProductId);
}

TEST(ProcessSettingsTest, EnvironmentReplacesEachDefault) {
    ProcessSettings settings = SettingsFrom({{"S120_DEVICE", "sim"},
                                             {"S120_SETTINGS", "/tmp/x.reg"},
                                             {"S120_LOCK_NAME", "private"},
                                             {"S120_VENDOR_ID", "04b8"},
                                             {"S120_PRODUCT_ID", "0x7010"}});
    EXPECT_TRUE(settings.virtualScanner);
    EXPECT_EQ(settings.settingsPath, "/tmp/x.reg");
    EXPECT_EQ(settings.lockName, "private");
    // Both spellings are hexadecimal: 04b8 has no prefix and 0x7010 has one.
    EXPECT_EQ(settings.usbIds.vendorId, 0x04B8);
    EXPECT_EQ(settings.usbIds.baseProductId, 0x7010);
}

TEST(ProcessSettingsTest, EmptyAndMalformedValuesAreIgnored) {
    // A bad value falls back to the default as a whole. 12345 has five digits and is not cut to
    // 1234, and 7g00 is not read as 7 up to the wrong letter.
    ProcessSettings settings = SettingsFrom({{"S120_DEVICE", "usb"},
                                             {"S120_SETTINGS", ""},
                                             {"S120_LOCK_NAME", ""},
                                             {"S120_VENDOR_ID", "12345"},
                                             {"S120_PRODUCT_ID", "7g00"}});
    EXPECT_FALSE(settings.virtualScanner);
    EXPECT_EQ(settings.settingsPath, "/etc/s120/settings.reg");
    EXPECT_EQ(settings.lockName, "Global\\QX734_U");
    EXPECT_EQ(settings.usbIds.vendorId, kDefaultUsbIds.vendorId);
    EXPECT_EQ(settings.usbIds.baseProductId, kDefaultUsbIds.baseProductId);
}

TEST(ProcessSettingsTest, UsbIdsAreFourHexDigitsAtMost) {
    struct Case {
        const char* text;
        std::optional<uint16_t> id;
    };
    // Blanks around the number are accepted but not between prefix and digits. ffff is the largest
    // 16-bit value, and 10000 is the first one beyond it. A bare prefix has no digits and so gives
    // no id.
    const Case cases[] = {
        {"2d5a", 0x2D5A},     {"2D5A", 0x2D5A},        {"0x2d5a", 0x2D5A},
        {"0X7000", 0x7000},   {" 7 ", 0x0007},         {"ffff", 0xFFFF},
        {"", std::nullopt},   {"0x", std::nullopt},    {"10000", std::nullopt},
        {"-1", std::nullopt}, {"2d5a!", std::nullopt}, {"0x 1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseUsbId(c.text), c.id) << '"' << c.text << '"';
}

}  // namespace
}  // namespace s120::posix
