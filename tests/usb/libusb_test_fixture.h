// The fixture of the tests through real libusb: a umockdev testbed for the emulated devices,
// virtual scanners behind them, and the libusb USB port made once the devices are in place.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"
#include "platform/posix/libusb_bus.h"
#include "sim/virtual_clock.h"
#include "sim/virtual_scanner.h"
#include "support/test_platform.h"
#include "tests/usb/usb_testbed.h"
#include "transport/usb_transport.h"

namespace s120::test {

// A driver whose USB port is the given one; everything else comes from a test platform.
class DriverOnLibusb {
  public:
    explicit DriverOnLibusb(UsbBus& usb) {
        TestPlatformOptions options;
        options.scannerPresent = false;
        base_ = std::make_unique<TestPlatform>(options);
        Platform& p = base_->platform();
        platform_ =
            std::make_unique<Platform>(p.clock, p.threads, p.sharedSection, p.settings, p.memory,
                                       usb, p.hostExecutablePath, p.lockName, p.usbIds);
        driver_ = std::make_unique<Driver>(*platform_);
    }
    Driver* operator->() { return driver_.get(); }
    Driver& operator*() { return *driver_; }
    sim::VirtualClock& clock() { return base_->clock; }

  private:
    std::unique_ptr<TestPlatform> base_;
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<Driver> driver_;
};

class LibusbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testbed.PreloadActive())
            << "umockdev's preload library is not loaded: the test would see the real /dev and "
               "/sys. Link it with --no-as-needed or run under umockdev-wrapper.";
    }

    // Plugs in a scanner with these identity values.
    EmulatedDevice& Plug(uint16_t vendorId = kDefaultUsbIds.vendorId, uint16_t productOffset = 0) {
        sim::VirtualScannerOptions options;
        options.vendorId = vendorId;
        options.productId = static_cast<uint16_t>(kDefaultUsbIds.baseProductId + productOffset);
        return testbed.Add(std::make_shared<sim::VirtualScanner>(clock, options));
    }

    // The port, made on first use so that libusb starts with the devices plugged in so far.
    LibusbBus& Bus() {
        if (!bus)
            bus = std::make_unique<LibusbBus>(options);
        return *bus;
    }
    UsbTransport& Transport() {
        if (!transport)
            transport = std::make_unique<UsbTransport>(Bus(), kDefaultUsbIds);
        return *transport;
    }

    // Bus numbers of the emulated devices in the order in which libusb lists them, which is
    // the order of the candidate indices.
    static std::vector<int> LibusbOrder() {
        libusb_context* context = nullptr;
        std::vector<int> buses;
        if (libusb_init(&context) != 0)
            return buses;
        libusb_device** list = nullptr;
        ssize_t count = libusb_get_device_list(context, &list);
        for (ssize_t i = 0; i < count; ++i)
            buses.push_back(libusb_get_bus_number(list[i]));
        if (count >= 0)
            libusb_free_device_list(list, 1);
        libusb_exit(context);
        return buses;
    }

    sim::VirtualClock clock;
    UsbTestbed testbed;
    LibusbBusOptions options;
    std::unique_ptr<LibusbBus> bus;
    std::unique_ptr<UsbTransport> transport;
};

}  // namespace s120::test
