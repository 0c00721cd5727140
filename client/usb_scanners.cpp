/*
 * Lists attached USB devices whose vendor and product IDs match the family. The IDs come from the
 * environment or the defaults, and the product's offset from the base ID picks the model name;
 * devices without a name are left out. Each search starts its own libusb context and ends it
 * before returning, so results hold plain values and no libusb handles.
 */
#include "usb_scanners.h"

#include <libusb.h>

#include <cstdio>
#include <cstdlib>

namespace s120client {

namespace {

constexpr uint16_t kDefaultVendorId = 0x2d5a;
constexpr uint16_t kDefaultBaseProductId = 0x7000;

// A hexadecimal ID from the environment, with or without 0x; `fallback` when unset or invalid.
uint16_t IdFromEnvironment(const char* name, uint16_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 16);
    while (*end == ' ' || *end == '\t')
        ++end;
    // The whole text must be one number of at most 16 bits, trailing blanks aside: "2d5a " passes,
    // "2d5g" and "12345" give the fallback. A number too large for strtoul comes back as its
    // maximum and fails the range test too.
    if (end == text || *end != '\0' || value > 0xFFFF)
        return fallback;
    return static_cast<uint16_t>(value);
}

}  // namespace

std::string UsbDeviceName(int bus, int address) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d:%03d", bus, address);
    return name;
}

std::optional<std::string> ModelForProduct(uint16_t productId, uint16_t baseProductId) {
    static const char* const kModels[] = {"ZN0700",  "ZN0700A", "ZN0700B", "ZN0700C", "ZN0900A",
                                          "ZN0900B", "ZN0900C", "QL-80",   "RT-35"};
    // Signed, so that an ID below the base gives a negative offset instead of wrapping. With base
    // 0x7000, 0x7006 is offset 6 (ZN0900C) and 0x700A is offset 10 (QL-80); offsets 7 to 9 have no
    // model.
    const int offset = static_cast<int>(productId) - static_cast<int>(baseProductId);
    if (offset >= 0 && offset <= 6)
        return kModels[offset];
    if (offset == 10)
        return kModels[7];
    if (offset == 11)
        return kModels[8];
    return std::nullopt;
}

std::vector<UsbScanner> FindUsbScanners(bool open, std::string* error) {
    const uint16_t vendorId = IdFromEnvironment("S120_VENDOR_ID", kDefaultVendorId);
    const uint16_t baseProductId = IdFromEnvironment("S120_PRODUCT_ID", kDefaultBaseProductId);
    std::vector<UsbScanner> scanners;
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        *error = "USB cannot be searched (libusb could not start)";
        return scanners;
    }
    libusb_device** list = nullptr;
    // A negative count is an error code: the loop then does not run, and the error is reported
    // after it.
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0 ||
            descriptor.idVendor != vendorId) {
            continue;
        }
        std::optional<std::string> model = ModelForProduct(descriptor.idProduct, baseProductId);
        if (!model)
            continue;
        UsbScanner scanner;
        scanner.bus = libusb_get_bus_number(list[i]);
        scanner.address = libusb_get_device_address(list[i]);
        scanner.vendorId = descriptor.idVendor;
        scanner.productId = descriptor.idProduct;
        scanner.model = *model;
        if (open) {
            libusb_device_handle* handle = nullptr;
            const int result = libusb_open(list[i], &handle);
            // Only a refusal for lack of permission clears accessible. After any other failure to
            // open, the scanner is still listed as accessible, without a serial number.
            if (result == LIBUSB_ERROR_ACCESS) {
                scanner.accessible = false;
            } else if (result == 0) {
                unsigned char text[128];
                // Index 0 means the device has no serial string. If there is one but reading it
                // fails, serial stays empty.
                if (descriptor.iSerialNumber != 0 &&
                    libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text,
                                                       sizeof text) > 0) {
                    scanner.serial = reinterpret_cast<const char*>(text);
                }
                libusb_close(handle);
            }
        }
        scanners.push_back(scanner);
    }
    // The list exists only when the count is not negative. Freeing it with 1 also drops the
    // reference held on each device, and this has to come before libusb_exit. On success error is
    // left untouched, even when no scanner was found.
    if (count < 0)
        *error = "USB cannot be searched (" +
                 std::string(libusb_strerror(static_cast<int>(count))) + ")";
    else
        libusb_free_device_list(list, 1);
    libusb_exit(context);
    return scanners;
}

}  // namespace s120client
