/*
 * Translates between the client's device list and SANE names in both directions. The two must
 * agree: a name written by BuildCatalog has to come back from DeviceNameFor as one the client can
 * parse.
 */
#include "device_catalog.h"

#include <cstdio>

namespace s120sane {

namespace {

constexpr char kType[] = "flatbed scanner";
constexpr char kUsbPrefix[] = "libusb:";
constexpr char kVirtualName[] = "sim";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<CatalogEntry> BuildCatalog(const std::vector<s120client::ListedDevice>& devices,
                                       bool withVirtual) {
    std::vector<CatalogEntry> catalog;
    for (const s120client::ListedDevice& device : devices) {
        // An entry without both a bus and an address is treated as the virtual scanner and is
        // listed only on request.
        const bool usb = device.bus && device.address;
        if (!usb && !withVirtual)
            continue;
        CatalogEntry entry;
        if (usb) {
            char name[32];
            // Padded to three digits: bus 1, address 4 becomes "libusb:001:004".
            std::snprintf(name, sizeof name, "%s%03d:%03d", kUsbPrefix, *device.bus,
                          *device.address);
            entry.name = name;
        } else {
            entry.name = kVirtualName;
        }
        entry.deviceName = device.name;
        entry.vendor = device.vendor;
        entry.model = device.model;
        // The scanner stays in the list, so the user sees why it cannot be opened.
        if (!device.accessible)
            entry.model += " (no permission to open it: see the udev rule in docs/sane.md)";
        entry.type = kType;
        catalog.push_back(entry);
    }
    return catalog;
}

std::optional<std::string> DeviceNameFor(const std::string& saneName) {
    std::string name = saneName;
    const std::string prefix = std::string(kBackendName) + ":";
    if (StartsWith(name, prefix))
        name = name.substr(prefix.size());
    if (name == kVirtualName || StartsWith(name, std::string(kVirtualName) + ":"))
        return name;  // "sim" or "sim:FILE", as the client takes them
    if (StartsWith(name, kUsbPrefix)) {
        int bus = 0, address = 0;
        char rest = 0;
        // The %c catches trailing text: "1:4" converts two fields and passes, "1:4x" converts
        // three and is refused. The limit of 999 keeps each number to three digits, so the result,
        // such as "001:004", fits the buffer below.
        if (std::sscanf(name.c_str() + sizeof kUsbPrefix - 1, "%d:%d%c", &bus, &address, &rest) !=
                2 ||
            bus < 0 || address < 0 || bus > 999 || address > 999)
            return std::nullopt;
        char device[16];
        std::snprintf(device, sizeof device, "%03d:%03d", bus, address);
        return std::string(device);
    }
    return std::nullopt;
}

}  // namespace s120sane
