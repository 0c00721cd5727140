// One device as libusb sees it, with the handle that every transfer to it shares. The handle
// is opened on first use and kept until the device is gone or the last user lets go, so a
// transfer costs no open. The interface, which only one process can hold, is claimed only
// while some transfer of this process is under way, so other processes can use the scanner
// between transfers, as they can where every transfer opens the device itself.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/posix/libusb_context.h"
#include "platform/usb.h"

namespace s120 {

// Bounds on every request, so that a device that stops answering turns into a failed transfer
// instead of a hang. A control request is answered by the controller at once; a bulk piece
// (at most 63 KB) may wait for scan lines, of which even the slowest scan delivers several a
// second.
struct LibusbTimeouts {
    uint32_t controlMs = 5000;
    uint32_t bulkMs = 10000;
};

class LibusbConnection {
  public:
    // Takes its own reference on `device`.
    LibusbConnection(std::shared_ptr<LibusbContext> context, libusb_device* device,
                     LibusbTimeouts timeouts);
    ~LibusbConnection();
    LibusbConnection(const LibusbConnection&) = delete;
    LibusbConnection& operator=(const LibusbConnection&) = delete;

    // Opens the device unless that is done already. Thread-safe.
    OpenError Connect();

    // Claims the interface for one more transfer (counted; the first claims it for real), and
    // gives a claim back (the last releases it). False when the interface cannot be had.
    bool Claim();
    void Unclaim();

    // True once the device has been found detached; it never comes back under this object.
    bool gone() const { return gone_.load(std::memory_order_acquire); }

    // False when libusb could not give the device descriptor.
    bool ReadDescriptor(DeviceDescriptor& descriptor) const;

    UsbResult Control(const SetupPacket& setup, uint8_t* data);
    UsbResult BulkIn(uint8_t* data, uint32_t length);
    UsbResult BulkOut(const uint8_t* data, uint32_t length);

  private:
    UsbResult Bulk(uint8_t endpoint, uint8_t* data, uint32_t length);
    UsbResult Failure(int error, uint32_t transferred);
    // The result of a transfer that found no usable handle.
    UsbResult NotConnected();

    std::shared_ptr<LibusbContext> context_;
    libusb_device* device_;
    LibusbTimeouts timeouts_;
    DeviceDescriptor descriptor_{};
    bool descriptorRead_ = false;

    std::mutex connectMutex_;
    libusb_device_handle* handle_ = nullptr;  // set once under connectMutex_, then read-only
    int interfaceNumber_ = -1;
    uint8_t bulkInEndpoint_ = 0;
    uint8_t bulkOutEndpoint_ = 0;
    int claims_ = 0;  // under connectMutex_
    std::atomic<bool> gone_{false};
};

// A view on a connection: what the USB port hands out for one transfer. It holds a claim on
// the interface from its first transfer until it is destroyed.
class LibusbDevice : public UsbDevice {
  public:
    explicit LibusbDevice(std::shared_ptr<LibusbConnection> connection)
        : connection_(std::move(connection)) {}
    ~LibusbDevice() override;

    bool ReadDeviceDescriptor(DeviceDescriptor& descriptor) override;
    UsbResult Control(const SetupPacket& setup, uint8_t* data) override;
    UsbResult BulkIn(uint8_t* data, uint32_t length) override;
    UsbResult BulkOut(const uint8_t* data, uint32_t length) override;

  private:
    bool EnsureClaim();
    // The result of a transfer that could not claim the interface.
    UsbResult Unclaimed() const;

    std::shared_ptr<LibusbConnection> connection_;
    bool claimed_ = false;
};

}  // namespace s120
