// Which scanner a face drives. The driver takes its device from the environment when it is
// loaded: S120_DEVICE=sim for the virtual scanner (with S120_SIM_SCENE naming an image to put
// under its glass), otherwise the first attached USB scanner. A device name is turned into that
// environment here, before the driver is loaded.
#pragma once

#include <optional>
#include <string>

#include "outcome.h"

namespace s120client {

inline constexpr char kDeviceVariable[] = "S120_DEVICE";
inline constexpr char kSceneVariable[] = "S120_SIM_SCENE";

struct DeviceChoice {
    enum class Kind { FromEnvironment, Virtual, Usb };
    Kind kind = Kind::FromEnvironment;
    std::string sceneFile;  // Virtual: empty for the built-in scene
    std::optional<int> bus, address;
    std::optional<std::string> serial;
    std::string text;  // as given
};

// Parses a device name: "sim", "sim:FILE", "BUS:ADDRESS" (decimal, as ListDevices names them),
// anything else is a serial number; the empty name leaves the choice to the environment.
// Throws SettingsError for "sim:" without a file.
DeviceChoice ParseDeviceName(const std::string& text);

// The device the choice resolves to, or why it cannot be used.
struct DeviceResolution {
    enum class Problem {
        None,
        SceneUnreadable,  // the scene image of "sim:FILE" cannot be read
        UsbUnavailable,   // USB cannot be searched
        NotAttached,      // no attached scanner has that name
        NotFirst,         // attached, but the driver opens another one first
    };
    Problem problem = Problem::None;
    int status = kOutcomeOk;
    std::string message;
    bool virtualScanner = false;

    bool ok() const { return problem == Problem::None; }
};

// Checks the choice against what is attached and sets the environment for the driver. A USB
// scanner other than the first one attached cannot be chosen: the driver always opens the first.
DeviceResolution ApplyDeviceChoice(const DeviceChoice& choice);

// Whether the environment already selects the virtual scanner.
bool EnvironmentSelectsVirtual();

}  // namespace s120client
