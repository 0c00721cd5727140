// A umockdev testbed with emulated USB devices: each is a virtual scanner behind its own
// usbfs node and sysfs entry, reached through the unmodified libusb. The test program must run
// with umockdev's preload library loaded (it is linked in); PreloadActive() says whether it is,
// so that a test without it fails instead of probing the real machine.
#pragma once

#include <umockdev.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/virtual_scanner.h"
#include "tests/usb/usbfs_emulator.h"

namespace s120::test {

// One emulated device: bus number `bus`, device number 1.
struct EmulatedDevice {
    int bus = 0;
    std::string sysPath;
    std::string node;      // /dev/bus/usb/BBB/001
    std::string nodeFile;  // the node's file in the testbed's directory
    std::shared_ptr<sim::VirtualScanner> scanner;
    std::unique_ptr<UsbfsEmulator> emulator;
    UMockdevIoctlBase* handler = nullptr;
    bool plugged = true;
};

class UsbTestbed {
  public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    bool PreloadActive() const;

    // Plugs in a device that answers with `scanner` and carries its descriptor: one
    // configuration, one vendor-specific interface, bulk-in endpoint 0x81 and bulk-out 0x02.
    EmulatedDevice& Add(std::shared_ptr<sim::VirtualScanner> scanner);

    // The device goes away: its node refuses every request, its sysfs entry disappears and
    // udev announces the removal.
    void Unplug(EmulatedDevice& device);

    // The devices in the order they were added (bus number index + 1).
    EmulatedDevice& Device(size_t index) { return *devices_.at(index); }

  private:
    UMockdevTestbed* testbed_ = nullptr;
    std::string root_;
    int nextBus_ = 1;
    std::vector<std::unique_ptr<EmulatedDevice>> devices_;
};

}  // namespace s120::test
