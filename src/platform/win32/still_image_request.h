// The requests of the still-image USB class driver: its I/O control codes and the 16-byte
// block that describes a vendor control transfer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace s120::win32 {

inline constexpr uint32_t kIoctlReadRegisters = 0x8000200C;
inline constexpr uint32_t kIoctlWriteRegisters = 0x80002010;
inline constexpr uint32_t kIoctlGetDeviceDescriptor = 0x80002018;

// Bytes of the descriptor the class driver returns: vendor, product, release, language.
inline constexpr uint32_t kClassDeviceDescriptorBytes = 8;

// The class driver's control request block. The request code, the byte count and the index
// are 16-bit values carried in 32-bit fields; the data pointer is a 32-bit address.
struct ControlRequestBlock {
    uint32_t offset;  // the vendor request code
    uint32_t length;
    uint32_t data;
    uint32_t index;
};
static_assert(sizeof(ControlRequestBlock) == 16, "the class driver expects 16 bytes");

inline ControlRequestBlock MakeControlRequestBlock(uint16_t request, uint16_t index,
                                                   uint16_t length, uint32_t dataAddress) {
    return ControlRequestBlock{request, length, dataAddress, index};
}

// "\\.\usbscanN", the class driver's path of device N.
inline std::string StillImageDevicePath(uint32_t index) {
    char path[30];
    std::snprintf(path, sizeof path, "\\\\.\\usbscan%u", static_cast<unsigned>(index));
    return path;
}

}  // namespace s120::win32
