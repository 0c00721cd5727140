// The USB port on libusb-1.0. A candidate index names one attached device (see
// LibusbDeviceSlots for how indices stay put across hot-plugs). Each device gets one handle
// per process, opened at its first use and shared by every Open of its index, so the reader
// thread and the caller's thread transfer independently on it (libusb's synchronous calls
// are safe from several threads). A device that reports itself detached is never used
// again: its index gives no device until a device arrives again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/libusb_connection.h"
#include "platform/posix/libusb_context.h"
#include "platform/posix/libusb_device_slots.h"
#include "platform/usb.h"

namespace s120 {

struct LibusbBusOptions {
    LibusbTimeouts timeouts;
    // Devices of this vendor are opened by Open itself, so that a scanner this user may not
    // open shows as AccessDenied at discovery. Other devices are only opened when something
    // is sent to them, and discovery, which only reads descriptors, never touches them.
    uint16_t scannerVendorId = kDefaultUsbIds.vendorId;
};

class LibusbBus : public UsbBus {
  public:
    explicit LibusbBus(LibusbBusOptions options = {});
    ~LibusbBus() override;

    // False when libusb could not start; every Open then finds no device.
    bool available() const { return context_->get() != nullptr; }

    std::unique_ptr<UsbDevice> Open(uint32_t index, OpenError* error = nullptr) override;

  private:
    struct Entry {
        libusb_device* device;  // referenced while it holds a slot
        std::shared_ptr<LibusbConnection> connection;
    };

    // Reads libusb's device list and brings the slots and entries up to date.
    void Refresh();
    Entry* EntryFor(uintptr_t key);

    LibusbBusOptions options_;
    std::shared_ptr<LibusbContext> context_;
    std::mutex mutex_;
    LibusbDeviceSlots slots_;
    std::vector<Entry> entries_;
    // Devices found detached that libusb still lists (it learns of an unplug a little later);
    // referenced until libusb drops them, so that their keys cannot come back.
    std::vector<libusb_device*> dead_;
};

}  // namespace s120
