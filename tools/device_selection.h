// Which scanner the tool drives. The driver takes its device from the environment when it is
// loaded: S120_DEVICE=sim for the virtual scanner (with S120_SIM_SCENE naming an image to put
// under its glass), otherwise the first attached USB scanner. -d is turned into that
// environment here, before the driver is loaded.
#pragma once

#include <optional>
#include <string>

namespace s120tool {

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

// Parses -d: "sim", "sim:FILE", "BUS:ADDRESS" (decimal, as -L prints it), anything else is a
// serial number. Throws UsageError for an empty name.
DeviceChoice ParseDeviceName(const std::string& text);

// The device the choice resolves to, or why it cannot be used.
struct DeviceResolution {
    bool ok = false;
    int exitStatus = 0;
    std::string message;
    bool virtualScanner = false;
};

// Checks the choice against what is attached and sets the environment for the driver. A USB
// scanner other than the first one attached cannot be chosen: the driver always opens the first.
DeviceResolution ApplyDeviceChoice(const DeviceChoice& choice);

// Whether the environment already selects the virtual scanner.
bool EnvironmentSelectsVirtual();

}  // namespace s120tool
