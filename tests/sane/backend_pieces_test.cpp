// The backend's configuration file, its device names and its status codes.
#include <gtest/gtest.h>

#include "backend_config.h"
#include "device_catalog.h"
#include "driver_messages.h"
#include "status_mapping.h"

namespace {

using namespace s120sane;

// Six lines of input cover each kind the parser meets: a comment, a blank line, a setting with a
// trailing comment, and the two bad ones at the end. A bad line is recorded and skipped, so the
// good lines around it still count.
TEST(SaneBackendConfig, ReadsTheVirtualScannerSwitchAndTheUsbIds) {
    const BackendConfig config = ParseBackendConfig(
        "# comment\n\nsim on   # trailing comment\nusb 0x04b8 1c00\nusb nothing\nfrobnicate 3\n");
    EXPECT_TRUE(config.virtualScanner);
    EXPECT_EQ(config.vendorId, 0x04b8);
    // The product id is written as 1c00 without 0x and still read as hexadecimal.
    EXPECT_EQ(config.productId, 0x1c00);
    ASSERT_EQ(config.problems.size(), 2u);
    EXPECT_NE(config.problems[0].find("line 5"), std::string::npos);

    EXPECT_FALSE(ParseBackendConfig("sim off\n").virtualScanner);
    EXPECT_FALSE(ParseBackendConfig("").virtualScanner);
    // A value other than on or off leaves the switch off.
    EXPECT_FALSE(ParseBackendConfig("sim maybe\n").virtualScanner);
    EXPECT_FALSE(ParseBackendConfig("usb 0x12345 0x7000\n").vendorId);  // more than 16 bits
}

TEST(SaneBackendConfig, DirectoriesFromSaneConfigDir) {
    using List = std::vector<std::string>;
    // An unset variable and an empty one mean the same: the default directory alone.
    EXPECT_EQ(ConfigDirectories(nullptr, "/etc/sane.d"), List{"/etc/sane.d"});
    EXPECT_EQ(ConfigDirectories("", "/etc/sane.d"), List{"/etc/sane.d"});
    EXPECT_EQ(ConfigDirectories("/a:/b", "/etc/sane.d"), (List{"/a", "/b"}));
    // A trailing colon appends the default directory. Without it, as in the case above, the
    // default is not searched at all.
    EXPECT_EQ(ConfigDirectories("/a:", "/etc/sane.d"), (List{"/a", "/etc/sane.d"}));
}

TEST(SaneDeviceCatalog, NamesHintsAndTheVirtualScanner) {
    s120client::ListedDevice usb;
    usb.name = "001:004";
    usb.vendor = "VORTANE";
    usb.model = "ZN0900A";
    usb.bus = 1;
    usb.address = 4;
    usb.accessible = false;
    s120client::ListedDevice sim;
    sim.name = "sim";
    sim.vendor = "VORTANE";
    sim.model = "ZN0700";

    // The second argument decides whether the virtual scanner is listed; the last check passes
    // false and only the USB device is left.
    auto catalog = BuildCatalog({usb, sim}, true);
    ASSERT_EQ(catalog.size(), 2u);
    EXPECT_EQ(catalog[0].name, "libusb:001:004");
    EXPECT_EQ(catalog[0].deviceName, "001:004");
    // A device the user may not open stays in the list, with the reason added to its model text.
    EXPECT_NE(catalog[0].model.find("ZN0900A (no permission"), std::string::npos);
    EXPECT_EQ(catalog[0].type, "flatbed scanner");
    EXPECT_EQ(catalog[1].name, "sim");
    EXPECT_EQ(catalog[1].model, "ZN0700");
    EXPECT_EQ(catalog[1].type, "flatbed scanner");
    EXPECT_EQ(BuildCatalog({usb, sim}, false).size(), 1u);
}

TEST(SaneDeviceCatalog, DeviceNamesWithOrWithoutTheBackendsPrefix) {
    struct Case {
        const char* sane;
        std::optional<std::string> device;
    };
    // Bus and address are padded to three digits, so 1:4 becomes 001:004. A missing address,
    // trailing characters, a number of four digits, another backend's prefix or nothing after the
    // prefix gives no name.
    const Case cases[] = {
        {"s120:sim", "sim"},
        {"sim", "sim"},
        {"s120:sim:/tmp/page.png", "sim:/tmp/page.png"},
        {"s120:libusb:001:004", "001:004"},
        {"libusb:1:4", "001:004"},
        {"s120:libusb:001", std::nullopt},
        {"s120:libusb:001:004x", std::nullopt},
        {"s120:libusb:1000:1", std::nullopt},
        {"genesys:libusb:001:004", std::nullopt},
        {"s120:", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceNameFor(c.sane), c.device) << c.sane;
}

TEST(SaneStatusMapping, OutcomesBecomeSaneStatuses) {
    using namespace s120client;
    struct Case {
        Outcome outcome;
        SANE_Status status;
    };
    // The step matters less than the status: busy maps to the same result from PowerOn and from
    // Request.
    const Case cases[] = {
        {Outcome::Ok(), SANE_STATUS_GOOD},
        {DriverFailure(DriverStep::PowerOn, kStatusBusy), SANE_STATUS_DEVICE_BUSY},
        {DriverFailure(DriverStep::Request, kStatusBusy), SANE_STATUS_DEVICE_BUSY},
        {DriverFailure(DriverStep::PowerOn, kStatusPositioningFailed), SANE_STATUS_JAMMED},
        {DriverFailure(DriverStep::Start, kStatusShadingFailed), SANE_STATUS_IO_ERROR},
        {DriverFailure(DriverStep::Start, kStatusLampOnFailed), SANE_STATUS_IO_ERROR},
        {DriverFailure(DriverStep::Read, kStatusBlockMissing), SANE_STATUS_IO_ERROR},
        {DriverFailure(DriverStep::Open, kStatusNoScanner), SANE_STATUS_IO_ERROR},
        {DriverFailure(DriverStep::Request, kStatusBadParameters), SANE_STATUS_INVAL},
        {Outcome::Fail(kOutcomeAccessDenied, "no"), SANE_STATUS_ACCESS_DENIED},
        {Outcome::Fail(kOutcomeStoppedBase + 1, "stopped"), SANE_STATUS_CANCELLED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusOf(c.outcome), c.status) << c.outcome.message;
    // The SANE statuses are consecutive from GOOD to ACCESS_DENIED, so the loop reaches each of
    // them.
    for (int s = SANE_STATUS_GOOD; s <= SANE_STATUS_ACCESS_DENIED; ++s)
        EXPECT_STRNE(StatusText(static_cast<SANE_Status>(s)), "Unknown status") << s;
    EXPECT_STREQ(StatusText(static_cast<SANE_Status>(99)), "Unknown status");
}

}  // namespace
