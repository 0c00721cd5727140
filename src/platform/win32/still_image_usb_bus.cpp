/*
 * Opens a still-image device path and carries out USB transfers on its handle. Open turns the
 * index into a path and gives the handle to a StillImageDevice, which closes it when destroyed.
 * Control transfers become I/O control calls with a request block, bulk transfers become reads and
 * writes, and when one of them fails, Failure sorts it by the last error. The device keeps a
 * reference to the DeviceFileApi, which must outlive it.
 */
#include "platform/win32/still_image_usb_bus.h"

#include <cstdint>

#include "platform/win32/still_image_request.h"

namespace s120::win32 {

namespace {

// Control casts the data pointer to uint32_t, which would cut off the upper half of a 64-bit
// address.
static_assert(sizeof(void*) == 4, "the class driver's request block carries a 32-bit address");

class StillImageDevice final : public UsbDevice {
  public:
    StillImageDevice(DeviceFileApi& api, HANDLE handle) : api_(api), handle_(handle) {}
    ~StillImageDevice() override { api_.Close(handle_); }
    StillImageDevice(const StillImageDevice&) = delete;
    StillImageDevice& operator=(const StillImageDevice&) = delete;

    bool ReadDeviceDescriptor(DeviceDescriptor& descriptor) override {
        // Zeroed so that fields a shorter answer leaves out read as 0.
        uint8_t bytes[kClassDeviceDescriptorBytes] = {};
        DWORD returned = 0;
        if (!api_.IoControl(handle_, kIoctlGetDeviceDescriptor, nullptr, 0, bytes, sizeof bytes,
                            &returned)) {
            return false;
        }
        // Low byte first: the bytes 0x34 0x12 give 0x1234.
        auto word = [&](int at) { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
        descriptor.vendorId = word(0);
        descriptor.productId = word(2);
        descriptor.release = word(4);
        descriptor.languageId = word(6);
        return true;
    }

    // The class driver builds the setup packet itself from the request block: the vendor
    // request code travels as the packet's value, the direction picks the request.
    UsbResult Control(const SetupPacket& setup, uint8_t* data) override {
        // Bit 7 of the request type is the USB direction flag: 0xC0 reads from the device, 0x40
        // writes to it.
        const bool in = (setup.requestType & 0x80) != 0;
        ControlRequestBlock block =
            MakeControlRequestBlock(setup.value, setup.index, setup.length,
                                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
        DWORD returned = 0;
        // A write passes no output buffer; its data are named only by the address in the block, so
        // they must stay valid until the call returns.
        BOOL ok = in ? api_.IoControl(handle_, kIoctlReadRegisters, &block, sizeof block, data,
                                      setup.length, &returned)
                     : api_.IoControl(handle_, kIoctlWriteRegisters, &block, sizeof block, nullptr,
                                      0, &returned);
        if (!ok)
            return Failure();
        // A read reports the count the call returned, which may be below the requested length; a
        // successful write reports the full setup length.
        return UsbResult{UsbResult::Status::Ok, in ? returned : setup.length};
    }

    UsbResult BulkIn(uint8_t* data, uint32_t length) override {
        DWORD moved = 0;
        if (!api_.Read(handle_, data, length, &moved))
            return Failure();
        return UsbResult{UsbResult::Status::Ok, moved};
    }

    UsbResult BulkOut(const uint8_t* data, uint32_t length) override {
        DWORD moved = 0;
        if (!api_.Write(handle_, data, length, &moved))
            return Failure();
        return UsbResult{UsbResult::Status::Ok, moved};
    }

  private:
    // Must run straight after the failed call, before another system call can replace the last
    // error. Code 31 becomes DeviceGone, any other code Failed, with a count of 0.
    UsbResult Failure() {
        const bool gone = api_.LastError() == kErrorDeviceNotFunctioning;
        return UsbResult{gone ? UsbResult::Status::DeviceGone : UsbResult::Status::Failed, 0};
    }

    DeviceFileApi& api_;
    HANDLE handle_;
};

OpenError OpenErrorFor(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return OpenError::NoDevice;
        case ERROR_ACCESS_DENIED:
            return OpenError::AccessDenied;
        default:
            return OpenError::Failed;
    }
}

}  // namespace

std::unique_ptr<UsbDevice> StillImageUsbBus::Open(uint32_t index, OpenError* error) {
    const std::string path = StillImageDevicePath(index);
    HANDLE handle = api_.Open(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error)
            *error = OpenErrorFor(api_.LastError());
        return nullptr;
    }
    // Written on success too, so the caller's variable does not keep the error of an earlier
    // attempt.
    if (error)
        *error = OpenError::None;
    return std::make_unique<StillImageDevice>(api_, handle);
}

}  // namespace s120::win32
