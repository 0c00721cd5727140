/*
 * Turns a device name into the environment the driver reads when it is loaded, so this must run
 * before DriverLibrary::Load. ParseDeviceName only classifies the text and looks at nothing
 * outside it; ApplyDeviceChoice then checks the choice against the file system or the attached
 * scanners. The environment is changed only after those checks pass, so a failed resolution leaves
 * it as it was.
 */
#include "device_choice.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "outcome.h"
#include "settings_error.h"
#include "usb_scanners.h"

namespace s120client {

namespace {

bool AllDigits(const std::string& text) {
    // Without this the loop would accept an empty string, and ":5" or "1:" would pass as a bus and
    // address.
    if (text.empty())
        return false;
    for (char c : text) {
        // isdigit is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

DeviceResolution Fail(DeviceResolution::Problem problem, int status, std::string message) {
    DeviceResolution result;
    result.problem = problem;
    result.status = status;
    result.message = std::move(message);
    return result;
}

}  // namespace

bool EnvironmentSelectsVirtual() {
    const char* device = std::getenv(kDeviceVariable);
    return device && std::string(device) == "sim";
}

DeviceChoice ParseDeviceName(const std::string& text) {
    DeviceChoice choice;
    choice.text = text;
    if (text.empty())
        return choice;
    if (text == "sim") {
        choice.kind = DeviceChoice::Kind::Virtual;
        return choice;
    }
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (text.rfind("sim:", 0) == 0) {
        choice.kind = DeviceChoice::Kind::Virtual;
        choice.sceneFile = text.substr(4);
        if (choice.sceneFile.empty())
            throw SettingsError("'sim:' needs an image file after the colon");
        return choice;
    }
    choice.kind = DeviceChoice::Kind::Usb;
    const size_t colon = text.find(':');
    // Each side needs one to three digits: "001:004" has its colon at 3 and 7 - 3 - 1 = 3
    // characters after it, giving bus 1, address 4. "1234:5" falls through and is taken as a
    // serial number.
    if (colon != std::string::npos && AllDigits(text.substr(0, colon)) &&
        AllDigits(text.substr(colon + 1)) && colon < 4 && text.size() - colon - 1 < 4) {
        choice.bus = std::atoi(text.substr(0, colon).c_str());
        choice.address = std::atoi(text.substr(colon + 1).c_str());
        return choice;
    }
    choice.serial = text;
    return choice;
}

DeviceResolution ApplyDeviceChoice(const DeviceChoice& choice) {
    using Problem = DeviceResolution::Problem;
    DeviceResolution result;
    switch (choice.kind) {
        case DeviceChoice::Kind::FromEnvironment:
            result.virtualScanner = EnvironmentSelectsVirtual();
            return result;
        case DeviceChoice::Kind::Virtual:
            if (!choice.sceneFile.empty() && access(choice.sceneFile.c_str(), R_OK) != 0) {
                return Fail(Problem::SceneUnreadable, kOutcomeInvalid,
                            "cannot read the scene image '" + choice.sceneFile + "'");
            }
            setenv(kDeviceVariable, "sim", 1);
            // A scene left over from the inherited environment would otherwise replace the
            // built-in one.
            if (choice.sceneFile.empty())
                unsetenv(kSceneVariable);
            else
                setenv(kSceneVariable, choice.sceneFile.c_str(), 1);
            result.virtualScanner = true;
            return result;
        case DeviceChoice::Kind::Usb:
            break;
    }

    std::string error;
    std::vector<UsbScanner> scanners = FindUsbScanners(choice.serial.has_value(), &error);
    // Checked before matching, so that a failed search is not reported as a scanner that is not
    // attached.
    if (!error.empty())
        return Fail(Problem::UsbUnavailable, kOutcomeNoScanner, error);
    size_t index = 0;
    for (; index < scanners.size(); ++index) {
        const UsbScanner& s = scanners[index];
        if (choice.serial ? s.serial == choice.serial
                          : (s.bus == choice.bus && s.address == choice.address)) {
            break;
        }
    }
    if (index == scanners.size()) {
        return Fail(Problem::NotAttached, kOutcomeNoScanner,
                    "no scanner '" + choice.text + "' is attached");
    }
    if (index != 0) {
        const UsbScanner& first = scanners.front();
        return Fail(Problem::NotFirst, kOutcomeInvalid,
                    "scanner '" + choice.text +
                        "' is attached, but the driver opens the first scanner it finds, " +
                        UsbDeviceName(first.bus, first.address) +
                        "; unplug that one to use this one");
    }
    // An inherited "sim" would make the driver open the virtual scanner instead of the USB one
    // just matched.
    unsetenv(kDeviceVariable);
    unsetenv(kSceneVariable);
    return result;
}

}  // namespace s120client
