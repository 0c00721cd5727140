// A bus on which no scanner is ever found, for builds without USB access.
#include "platform/posix/real_usb_bus.h"

namespace {

class NoUsbBus final : public s120::UsbBus {
  public:
    std::unique_ptr<s120::UsbDevice> Open(uint32_t, s120::OpenError* error) override {
        if (error)
            *error = s120::OpenError::NoDevice;
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<s120::UsbBus> MakeRealUsbBus() {
    return std::make_unique<NoUsbBus>();
}
