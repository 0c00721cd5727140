// The process's driver instance in s120.dll: built when a process loads the module, which
// runs the attach steps, and destroyed when it unloads it. A failed attach fails the load.
#include <windows.h>

#include <memory>

#include "driver/driver.h"
#include "platform/win32/shared_data_section.h"
#include "process/process_driver.h"
#include "process/win32/process_platform.h"

namespace s120 {

namespace {

struct ProcessInstance {
    win32::ProcessPlatform platform;
    Driver driver{platform.platform()};
};

std::unique_ptr<ProcessInstance> gInstance;

bool AttachProcess() {
    try {
        auto instance = std::make_unique<ProcessInstance>();
        if (!instance->driver.attached())
            return false;
        gInstance = std::move(instance);
        return true;
    } catch (...) {
        return false;
    }
}

void DetachProcess(bool processEnding) {
    if (!gInstance)
        return;
    if (processEnding) {
        // Every other thread of the process is gone already and may have died holding
        // anything, so nothing is torn down; the system reclaims memory and handles. Only
        // the process's share of the attach count is given back, since other processes
        // keep seeing it.
        (void)gInstance.release();
        win32::ModuleSharedData().attachCount.fetch_sub(1);
        return;
    }
    gInstance.reset();
}

}  // namespace

Driver* ProcessDriver() {
    return gInstance ? &gInstance->driver : nullptr;
}

}  // namespace s120

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            return s120::AttachProcess() ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            s120::DetachProcess(reserved != nullptr);
            return TRUE;
        default:
            return TRUE;
    }
}
