// -L and -f: the scanners the tool can drive: the attached USB scanners in the order the driver
// searches them, then the virtual scanner, which is always there.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace s120tool {

struct ListedDevice {
    std::string name;  // what -d takes
    std::string vendor;
    std::string model;
    std::string type;
    std::optional<int> bus, address;
    std::optional<std::string> serial;
    bool accessible = true;
};

std::vector<ListedDevice> ListDevices(std::string* error);

// scanimage's lines: device `NAME' is a VENDOR MODEL TYPE
void PrintDeviceList(const std::vector<ListedDevice>& devices, std::FILE* out);
void PrintDeviceListJson(const std::vector<ListedDevice>& devices, std::FILE* out);
// -f FORMAT: %d name, %v vendor, %m model, %t type, %i index, %n newline, %% percent.
void PrintFormattedDeviceList(const std::vector<ListedDevice>& devices, const std::string& format,
                              std::FILE* out);

}  // namespace s120tool
