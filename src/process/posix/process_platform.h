// Every platform service of a real process, chosen from the process's environment:
//   S120_DEVICE=sim       the virtual scanner at index 0 instead of the machine's USB bus, set
//                         up by the S120_SIM_* variables (sim/sim_environment.h); when one of
//                         them cannot be used, no scanner at all (sim/process_sim.h)
//   S120_SETTINGS=<file>  the settings file instead of /etc/s120/settings.reg
//   S120_LOCK_NAME=<name> the device lock and scan flag instead of "Global\QX734_U"
//   S120_VENDOR_ID, S120_PRODUCT_ID=<hex>  the vendor ID and base product ID to look for
// Empty or malformed values are ignored, and so is the whole environment in a process that
// runs with privileges its caller does not have (set-user-ID and the like): there the
// variables would let the caller steer a privileged process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_memory.h"
#include "platform/posix/posix_shared_section.h"
#include "platform/posix/posix_threads.h"
#include "platform/posix/reg_file_settings_store.h"

namespace s120::posix {

struct ProcessSettings {
    bool virtualScanner = false;
    std::string simTracePath;  // empty: no trace
    std::string settingsPath = kDefaultSettingsPath;
    std::string lockName = kDefaultLockName;
    UsbIds usbIds = kDefaultUsbIds;
};

// Looks up one environment variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

ProcessSettings ReadProcessSettings(const EnvironmentLookup& lookup);
// From the process's own environment (see above).
ProcessSettings ReadProcessSettings();

// A USB ID written in hex, with or without "0x": one to four digits, blanks around allowed.
std::optional<uint16_t> ParseUsbId(std::string_view text);

class ProcessPlatform {
  public:
    // From the process's own environment.
    ProcessPlatform();
    explicit ProcessPlatform(const ProcessSettings& settings);
    ~ProcessPlatform();
    ProcessPlatform(const ProcessPlatform&) = delete;
    ProcessPlatform& operator=(const ProcessPlatform&) = delete;

    Platform& platform() { return platform_; }

  private:
    struct VirtualDevice;

    PosixClock clock_;
    PosixThreadService threads_;
    PosixSharedSectionService sharedSection_;
    RegFileSettingsStore settings_;
    PosixMemoryService memory_;
    std::unique_ptr<VirtualDevice> virtualDevice_;  // only with the virtual scanner
    std::unique_ptr<UsbBus> realBus_;               // only without it
    Platform platform_;
};

}  // namespace s120::posix
