/*
 * Checks the simulated USB bus, which maps device indices to shared virtual scanners. The tests
 * place scanners on the bus, open them by index, and look at both the returned handle and the
 * OpenError. Transfers sent through a handle then show which scanner is behind it. Refusals,
 * unplugging and removal change what a later Open gives, while a handle that is already open keeps
 * its own hold on the scanner.
 */
#include "sim/sim_usb_bus.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/virtual_clock.h"
#include "tests/sim/host_requests.h"

namespace s120::sim {
namespace {

TEST(SimUsbBus, OpensScannersAtTheirIndices) {
    VirtualClock clock;
    SimUsbBus bus;
    VirtualScannerOptions second;
    // A product id of its own lets the descriptor show which of the two scanners an index opened.
    second.productId = 0x700A;
    auto a = std::make_shared<VirtualScanner>(clock);
    auto b = std::make_shared<VirtualScanner>(clock, second);
    bus.Place(0, a);
    bus.Place(126, b);

    struct Case {
        uint32_t index;
        bool opens;
        uint16_t productId;
    };
    // The empty indices next to the occupied ones, 1, 125 and 127, would catch a lookup that is
    // off by one; 1000 lies far from both.
    const Case cases[] = {{0, true, 0x7000},   {1, false, 0},   {125, false, 0},
                          {126, true, 0x700A}, {127, false, 0}, {1000, false, 0}};
    for (const Case& c : cases) {
        // Starts as a value that no case expects, so Open must have written the result, on success
        // as well.
        OpenError error = OpenError::Failed;
        auto device = bus.Open(c.index, &error);
        EXPECT_EQ(device != nullptr, c.opens) << c.index;
        EXPECT_EQ(error, c.opens ? OpenError::None : OpenError::NoDevice) << c.index;
        if (device) {
            DeviceDescriptor d{};
            ASSERT_TRUE(device->ReadDeviceDescriptor(d));
            EXPECT_EQ(d.vendorId, kDefaultUsbIds.vendorId);
            EXPECT_EQ(d.productId, c.productId);
        }
    }
    // Attempts that found no device are listed too, in the order they were made. The Open(5) below
    // comes after this check and so is not in the list.
    EXPECT_EQ(bus.OpenAttempts(), (std::vector<uint32_t>{0, 1, 125, 126, 127, 1000}));
    EXPECT_EQ(bus.Open(5), nullptr) << "a null error pointer is allowed";

    // Transfers reach the scanner behind the index, and only that one.
    auto device = bus.Open(126);
    // A register list of address and value pairs, here the same pair twice: register 0x60 gets
    // 0x42.
    const uint8_t pair[4] = {0x60, 0x42, 0x60, 0x42};
    ASSERT_TRUE(
        device->Control(testing::VendorSetup(false, 0xB0, 4), const_cast<uint8_t*>(pair)).ok());
    EXPECT_EQ(b->Register(0x60), 0x42);
    EXPECT_EQ(a->Register(0x60), 0);
}

TEST(SimUsbBus, RefusalsUnreadableDescriptorsAndRemoval) {
    VirtualClock clock;
    SimUsbBus bus;
    VirtualScannerOptions mute;
    mute.descriptorReadable = false;
    bus.Place(0, std::make_shared<VirtualScanner>(clock));
    bus.Place(1, std::make_shared<VirtualScanner>(clock, mute));

    // The error set for an index takes precedence over the scanner placed there, until it is set
    // back to None; the scanner itself stays in place.
    bus.SetOpenError(0, OpenError::AccessDenied);
    OpenError error = OpenError::None;
    EXPECT_EQ(bus.Open(0, &error), nullptr);
    EXPECT_EQ(error, OpenError::AccessDenied);
    bus.SetOpenError(0, OpenError::None);
    EXPECT_NE(bus.Open(0), nullptr);

    // A scanner with an unreadable descriptor still opens; only the reading of the descriptor
    // fails.
    auto device = bus.Open(1);
    ASSERT_NE(device, nullptr);
    DeviceDescriptor d{};
    EXPECT_FALSE(device->ReadDeviceDescriptor(d));

    bus.Remove(0);
    EXPECT_EQ(bus.Open(0, &error), nullptr);
    EXPECT_EQ(error, OpenError::NoDevice);
}

TEST(SimUsbBus, UnplugClosesTheIndexAndFailsOpenDevices) {
    VirtualClock clock;
    SimUsbBus bus;
    auto scanner = std::make_shared<VirtualScanner>(clock);
    bus.Place(7, scanner);
    // Opened before the unplugging, to show that an existing handle fails as well as a new Open.
    auto before = bus.Open(7);
    ASSERT_NE(before, nullptr);
    scanner->Unplug();

    OpenError error = OpenError::None;
    EXPECT_EQ(bus.Open(7, &error), nullptr);
    EXPECT_EQ(error, OpenError::NoDevice);
    uint8_t value = 0;
    EXPECT_EQ(before->Control(testing::VendorSetup(true, 0xD0, 1), &value).status,
              UsbResult::Status::DeviceGone);
    EXPECT_EQ(before->BulkOut(&value, 1).status, UsbResult::Status::DeviceGone);
    EXPECT_EQ(before->BulkIn(&value, 1).status, UsbResult::Status::DeviceGone);
    // A device handle keeps the scanner alive even when the bus lets go of it.
    bus.Remove(7);
    scanner.reset();
    // The bus and the test have both dropped their references by now, so this call reaches a
    // scanner that the handle alone keeps alive.
    EXPECT_EQ(before->BulkIn(&value, 1).status, UsbResult::Status::DeviceGone);
}

}  // namespace
}  // namespace s120::sim
