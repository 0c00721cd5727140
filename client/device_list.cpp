/*
 * Builds the list from what FindUsbScanners reports, keeping its order, and ends it with a fixed
 * entry for the virtual scanner.
 */
#include "device_list.h"

#include "usb_scanners.h"

namespace s120client {

namespace {

constexpr char kVendor[] = "VORTANE";

}  // namespace

std::vector<ListedDevice> ListDevices(std::string* error) {
    std::vector<ListedDevice> devices;
    for (const UsbScanner& scanner : FindUsbScanners(true, error)) {
        ListedDevice device;
        device.name = UsbDeviceName(scanner.bus, scanner.address);
        device.vendor = kVendor;
        device.model = scanner.model;
        device.type = "flatbed scanner";
        device.bus = scanner.bus;
        device.address = scanner.address;
        device.serial = scanner.serial;
        device.accessible = scanner.accessible;
        devices.push_back(device);
    }
    // Added even after a failed search. Bus, address and serial stay unset, and accessible keeps
    // its default of true, since there is no USB device to open.
    ListedDevice virtualScanner;
    virtualScanner.name = "sim";
    virtualScanner.vendor = kVendor;
    virtualScanner.model = "ZN0700";
    virtualScanner.type = "virtual flatbed scanner";
    devices.push_back(virtualScanner);
    return devices;
}

}  // namespace s120client
