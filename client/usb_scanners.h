// The scanners attached over USB, found as the driver finds them: libusb's device list in its
// order, vendor ID and product ID against the family's IDs (S120_VENDOR_ID and S120_PRODUCT_ID
// change them, as for the driver). Only device descriptors are read, except where a serial
// number or the access check is asked for, which opens the device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace s120client {

struct UsbScanner {
    int bus = 0;
    int address = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string model;
    std::optional<std::string> serial;  // when the device has one and could be opened
    bool accessible = true;             // false: this user may not open the device
};

// "001:004"
std::string UsbDeviceName(int bus, int address);

// Model name for a product ID of the family; nullopt when the driver does not accept it.
std::optional<std::string> ModelForProduct(uint16_t productId, uint16_t baseProductId);

// The attached scanners in the driver's search order (the driver opens the first).
// `open` also opens each to read its serial number and to find out whether it may be opened.
// Empty with `error` set when USB cannot be searched at all.
std::vector<UsbScanner> FindUsbScanners(bool open, std::string* error);

}  // namespace s120client
