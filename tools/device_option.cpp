/*
 * Wraps the client layer's device parsing and selection for the command line, turning its errors
 * into UsageError and adding option hints to its messages.
 */
#include "device_option.h"

#include "options.h"

namespace s120tool {

s120client::DeviceChoice ParseDeviceOption(const std::string& text) {
    if (text.empty())
        throw UsageError("--device-name: the name is empty (see -L for the scanners)");
    // Only SettingsError is translated; other exceptions pass through unchanged.
    try {
        return s120client::ParseDeviceName(text);
    } catch (const s120client::SettingsError& error) {
        throw UsageError(std::string("--device-name: ") + error.what());
    }
}

s120client::DeviceResolution ApplyDeviceOption(const s120client::DeviceChoice& choice) {
    using Problem = s120client::DeviceResolution::Problem;
    s120client::DeviceResolution resolution = s120client::ApplyDeviceChoice(choice);
    // Only the message changes, by a prefix or a suffix; the rest of the resolution is returned as
    // the client layer set it.
    switch (resolution.problem) {
        case Problem::SceneUnreadable:
            resolution.message = "--device-name: " + resolution.message;
            break;
        case Problem::NotAttached:
            resolution.message += " (-L lists the scanners)";
            break;
        case Problem::None:
        case Problem::UsbUnavailable:
        case Problem::NotFirst:
            break;
    }
    return resolution;
}

}  // namespace s120tool
