// The USB port over the still-image class driver: device N is the path "\\.\usbscanN",
// opened for one transfer and closed again; control transfers are the class driver's
// register requests, bulk transfers are reads and writes of the opened path.
#pragma once

#include "platform/usb.h"
#include "platform/win32/device_file_api.h"

namespace s120::win32 {

// The error the system reports for a device that is attached but not functioning.
inline constexpr DWORD kErrorDeviceNotFunctioning = 31;

class StillImageUsbBus final : public UsbBus {
  public:
    explicit StillImageUsbBus(DeviceFileApi& api = SystemDeviceFileApi()) : api_(api) {}

    std::unique_ptr<UsbDevice> Open(uint32_t index, OpenError* error = nullptr) override;

  private:
    DeviceFileApi& api_;
};

}  // namespace s120::win32
