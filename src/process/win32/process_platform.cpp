#include "process/win32/process_platform.h"

#include <windows.h>

#include <cstring>

#include "platform/win32/host_executable.h"
#include "platform/win32/shared_data_section.h"
#include "sim/process_sim.h"

namespace s120::win32 {

namespace {

std::string LockNameOf(const SharedData& data) {
    return std::string(data.lockName, strnlen(data.lockName, sizeof data.lockName));
}

}  // namespace

// The process's environment as the system keeps it. The C runtime's copy is taken when the
// program starts and misses what a host sets later with SetEnvironmentVariable.
std::string EnvironmentValue(const char* name) {
    DWORD length = GetEnvironmentVariableA(name, nullptr, 0);
    if (length == 0)
        return {};
    std::string value(length, '\0');
    length = GetEnvironmentVariableA(name, value.data(), length);
    value.resize(length);
    return value;
}

bool VirtualScannerRequested() {
    return EnvironmentValue("S120_DEVICE") == "sim";
}

ProcessPlatform::ProcessPlatform()
    : sharedSection_(ModuleSharedData()),
      settings_(HKEY_LOCAL_MACHINE),
      platform_{clock_,        threads_,    sharedSection_,       settings_,
                memory_,       ChooseBus(), HostExecutablePath(), LockNameOf(ModuleSharedData()),
                kDefaultUsbIds} {}

ProcessPlatform::~ProcessPlatform() = default;

UsbBus& ProcessPlatform::ChooseBus() {
    if (VirtualScannerRequested()) {
        virtualDevice_ = sim::MakeProcessSimFromEnvironment(clock_, {}, EnvironmentValue);
        return virtualDevice_->bus;
    }
    realBus_ = std::make_unique<StillImageUsbBus>();
    return *realBus_;
}

}  // namespace s120::win32
