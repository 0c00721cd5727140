// The scanners sane_get_devices lists, and the device names sane_open takes. A SANE name is
// "s120:libusb:BUS:ADDRESS" for a USB scanner and "s120:sim" for the virtual one; the dll
// meta-backend puts the "s120:" in front itself, so its entry points list the names without it.
// sane_open takes either form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device_list.h"

namespace s120sane {

inline constexpr char kBackendName[] = "s120";

struct CatalogEntry {
    std::string name;        // the SANE name without the "s120:" prefix ("sim", "libusb:1:4")
    std::string deviceName;  // the client's device name ("sim", "001:004")
    std::string vendor, model, type;
};

// The listed devices: every USB scanner of the family (one this user may not open with a hint
// in its model), then the virtual scanner when `withVirtual`.
std::vector<CatalogEntry> BuildCatalog(const std::vector<s120client::ListedDevice>& devices,
                                       bool withVirtual);

// The client's device name for a SANE device name (with or without the "s120:" prefix);
// nullopt for a name that is not this backend's. The empty name is left to the caller (the
// first listed device).
std::optional<std::string> DeviceNameFor(const std::string& saneName);

}  // namespace s120sane
