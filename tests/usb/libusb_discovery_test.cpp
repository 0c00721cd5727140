// Finding the scanner among the devices that libusb lists.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/usb/libusb_test_fixture.h"

namespace s120::test {
namespace {

class Discovery : public LibusbTest {};

TEST_F(Discovery, NoDeviceMeansNoScanner) {
    EXPECT_FALSE(Transport().FindScanner());
    EXPECT_EQ(Transport().LastDiscoveryError(), OpenError::NoDevice);
    EXPECT_EQ(Transport().USBControlOut(0x90, 0, 1, std::vector<uint8_t>{0x64}.data()),
              TERR_SCANNER_NOT_FOUND);
}

struct Candidate {
    uint16_t vendorId;
    uint16_t productOffset;
    bool accepted;
    uint8_t modelIndex;  // when accepted
};

struct DiscoveryCase {
    const char* name;
    std::vector<Candidate> devices;  // in the order they are plugged in
};

class DiscoveryTable : public LibusbTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryTable, FirstAcceptedDeviceInLibusbsOrderWins) {
    const DiscoveryCase& c = GetParam();
    for (const Candidate& candidate : c.devices)
        Plug(candidate.vendorId, candidate.productOffset);

    // Index i is the device that libusb lists i-th; bus b carries the b-th device plugged in.
    std::vector<int> order = LibusbOrder();
    ASSERT_EQ(order.size(), c.devices.size());
    int expected = -1;
    for (size_t i = 0; i < order.size() && expected < 0; ++i) {
        if (c.devices[static_cast<size_t>(order[i] - 1)].accepted)
            expected = static_cast<int>(i);
    }

    bool found = Transport().FindScanner();
    ASSERT_EQ(found, expected >= 0);
    if (!found) {
        EXPECT_EQ(Transport().LastDiscoveryError(), OpenError::NoDevice);
        return;
    }
    const size_t device = static_cast<size_t>(order[static_cast<size_t>(expected)] - 1);
    EXPECT_EQ(Transport().DevicePath(), "\\\\.\\usbscan" + std::to_string(expected));
    EXPECT_EQ(Transport().ModelIndex(), c.devices[device].modelIndex);
    // The transfers go to that device and to no other.
    const uint8_t portByte = 0x64;
    EXPECT_EQ(Transport().USBControlOut(0x90, 0, 1, &portByte), kTransportOk);
    for (size_t i = 0; i < c.devices.size(); ++i) {
        EXPECT_EQ(testbed.Device(i).scanner->PortBytes().size(), i == device ? 1u : 0u)
            << "device plugged in " << i << "-th";
    }
}

constexpr uint16_t kVendor = kDefaultUsbIds.vendorId;

INSTANTIATE_TEST_SUITE_P(
    Candidates, DiscoveryTable,
    ::testing::Values(DiscoveryCase{"OnlyScanner", {{kVendor, 3, true, 3}}},
                      DiscoveryCase{"SkipsForeignVendorAndUnlistedOffsets",
                                    {{0x046D, 0, false, 0},
                                     {kVendor, 8, false, 0},
                                     {kVendor, 10, true, 7},
                                     {kVendor, 12, false, 0}}},
                      DiscoveryCase{"TwoScanners", {{kVendor, 11, true, 8}, {kVendor, 0, true, 0}}},
                      DiscoveryCase{"NoneAccepted",
                                    {{kVendor, 7, false, 0}, {0x046D, 1, false, 0}}}),
    [](const auto& info) { return info.param.name; });

// Takes the file-permission override from the calling thread while it lives, so that a test
// run by root meets file permissions as any user does.
class WithoutPermissionOverride {
  public:
    WithoutPermissionOverride() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutPermissionOverride() { syscall(SYS_capset, &header_, saved_); }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// A scanner whose node this user may not open is reported as such, not as no scanner.
TEST_F(Discovery, ScannerWithoutAccessIsNotNoScanner) {
    EmulatedDevice& device = Plug(kVendor, 0);
    ASSERT_EQ(chmod(device.nodeFile.c_str(), 0), 0);
    {
        WithoutPermissionOverride asUser;
        EXPECT_FALSE(Transport().FindScanner());
        EXPECT_EQ(Transport().LastDiscoveryError(), OpenError::AccessDenied);
    }
    // Access granted (as the udev rule does): the same scanner is found.
    ASSERT_EQ(chmod(device.nodeFile.c_str(), 0666), 0);
    EXPECT_TRUE(Transport().FindScanner());
    EXPECT_EQ(Transport().LastDiscoveryError(), OpenError::None);
}

// InitializeDriver on the real port: nothing attached means status 129, found at once.
TEST_F(Discovery, InitializeDriverWithoutScannerReports129) {
    Plug(0x046D, 0);
    DriverOnLibusb driver(Bus());
    EXPECT_EQ(driver->InitializeDriver(), 0);
    EXPECT_EQ(driver->driverStatus(), 129);
}

TEST_F(Discovery, InitializeDriverFindsTheScannerThroughLibusb) {
    EmulatedDevice& scanner = Plug(kVendor, 4);
    DriverOnLibusb driver(Bus());
    EXPECT_EQ(driver->InitializeDriver(), 1);
    EXPECT_EQ(driver->transport().ModelIndex(), 4);
    uint32_t identity = 0;
    EXPECT_EQ(driver->commands().ReadRegister(0x1C, 32, identity), kTransportOk);
    EXPECT_EQ(identity, 0x30323153u);
    EXPECT_GT(scanner.scanner->TransferCount(), 0u);
}

}  // namespace
}  // namespace s120::test
