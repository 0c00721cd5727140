// The scanners a face can drive: the attached USB scanners in the order the driver searches
// them, then the virtual scanner, which is always there.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace s120client {

struct ListedDevice {
    std::string name;  // the device name ParseDeviceName takes ("001:004", "sim")
    std::string vendor;
    std::string model;
    std::string type;
    std::optional<int> bus, address;
    std::optional<std::string> serial;
    bool accessible = true;
};

// Opens each USB scanner to read its serial number and to find out whether this user may open
// it. `error` is set when USB cannot be searched; the virtual scanner is listed all the same.
std::vector<ListedDevice> ListDevices(std::string* error);

}  // namespace s120client
