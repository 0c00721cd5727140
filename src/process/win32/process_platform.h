// Every platform service of a real Windows process:
//   the module's shared section and the named lock whose name it holds,
//   the registry below HKEY_LOCAL_MACHINE,
//   the still-image class driver's devices, or with S120_DEVICE=sim in the environment the
//   virtual scanner at index 0, set up by the S120_SIM_* variables (sim/sim_environment.h);
//   when one of them cannot be used, no scanner at all (sim/process_sim.h).
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/registry_settings_store.h"
#include "platform/win32/still_image_usb_bus.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_shared_section.h"
#include "platform/win32/win32_threads.h"

namespace s120::sim {
struct ProcessSim;
}

namespace s120::win32 {

// A variable of the process's environment; empty when it is not set.
std::string EnvironmentValue(const char* name);

// True when the environment asks for the virtual scanner.
bool VirtualScannerRequested();

class ProcessPlatform {
  public:
    ProcessPlatform();
    ~ProcessPlatform();
    ProcessPlatform(const ProcessPlatform&) = delete;
    ProcessPlatform& operator=(const ProcessPlatform&) = delete;

    Platform& platform() { return platform_; }

  private:
    UsbBus& ChooseBus();

    Win32Clock clock_;
    Win32ThreadService threads_;
    Win32SharedSectionService sharedSection_;
    RegistrySettingsStore settings_;
    GlobalMemoryService memory_;
    std::unique_ptr<sim::ProcessSim> virtualDevice_;  // only with the virtual scanner
    std::unique_ptr<StillImageUsbBus> realBus_;       // only without it
    Platform platform_;
};

}  // namespace s120::win32
