// -d: the scanner to drive, as the client layer names devices, with the command line's own rule
// for the empty name and its wording of the failures.
#pragma once

#include <string>

#include "device_choice.h"

namespace s120tool {

// Throws UsageError naming the option, also for an empty name.
s120client::DeviceChoice ParseDeviceOption(const std::string& text);

// ApplyDeviceChoice, its messages pointing to -d and -L where they help.
s120client::DeviceResolution ApplyDeviceOption(const s120client::DeviceChoice& choice);

}  // namespace s120tool
