// The USB port: numbered device paths, each opened for one transfer, carrying vendor
// control requests and bulk transfers.
#pragma once

#include <cstdint>
#include <memory>

namespace s120 {

// The setup packet of a control transfer.
struct SetupPacket {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

inline constexpr uint8_t kRequestTypeVendorOut = 0x40;
inline constexpr uint8_t kRequestTypeVendorIn = 0xC0;

struct DeviceDescriptor {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t release;
    uint16_t languageId;
};

struct UsbResult {
    enum class Status {
        Ok,
        Failed,      // the request failed (stall, time-out, bad request)
        DeviceGone,  // the device is no longer attached or not functioning
    };
    Status status = Status::Failed;
    uint32_t transferred = 0;  // bytes moved (data stage only for control transfers)

    bool ok() const { return status == Status::Ok; }
};

// One open of a device path.
class UsbDevice {
  public:
    virtual ~UsbDevice() = default;
    virtual bool ReadDeviceDescriptor(DeviceDescriptor& descriptor) = 0;
    // `data` holds setup.length bytes: sent for requestType 0x40, received for 0xC0.
    virtual UsbResult Control(const SetupPacket& setup, uint8_t* data) = 0;
    virtual UsbResult BulkIn(uint8_t* data, uint32_t length) = 0;
    virtual UsbResult BulkOut(const uint8_t* data, uint32_t length) = 0;
};

enum class OpenError {
    None,
    NoDevice,      // nothing at this index
    AccessDenied,  // a device is there but this user may not open it
    Failed,        // a device is there but it could not be opened
};

class UsbBus {
  public:
    virtual ~UsbBus() = default;
    // Opens the device at `index` (0..126); null when there is none or it cannot be opened,
    // with the reason in `error` when given.
    virtual std::unique_ptr<UsbDevice> Open(uint32_t index, OpenError* error = nullptr) = 0;
};

}  // namespace s120
