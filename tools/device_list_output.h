// -L and -f: the client's device list as scanimage prints it, as JSON, or from a template.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "device_list.h"

namespace s120tool {

// scanimage's lines: device `NAME' is a VENDOR MODEL TYPE
void PrintDeviceList(const std::vector<s120client::ListedDevice>& devices, std::FILE* out);
void PrintDeviceListJson(const std::vector<s120client::ListedDevice>& devices, std::FILE* out);
// -f FORMAT: %d name, %v vendor, %m model, %t type, %i index, %n newline, %% percent.
void PrintFormattedDeviceList(const std::vector<s120client::ListedDevice>& devices,
                              const std::string& format, std::FILE* out);

}  // namespace s120tool
