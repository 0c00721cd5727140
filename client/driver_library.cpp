/*
 * Loads the driver and fills a table of its exported functions, all or nothing: callers get a
 * complete DriverApi or null. The DriverLibrary owns the handle, so pointers taken from api() must
 * not be called after it is destroyed.
 */
#include "driver_library.h"

#include <dlfcn.h>

namespace s120client {

namespace {

// Function is deduced from the DriverApi field, so the untyped address from dlsym gets the
// header's own signature.
template <typename Function>
bool Resolve(void* handle, const char* name, Function* function, std::string* error) {
    *function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!*function)
        *error = std::string("the driver library lacks ") + name;
    return *function != nullptr;
}

}  // namespace

std::unique_ptr<DriverLibrary> DriverLibrary::Load(std::string* error) {
    std::unique_ptr<DriverLibrary> library(new DriverLibrary);
    // RTLD_NOW makes unresolved functions fail here, not in the middle of a scan; RTLD_LOCAL keeps
    // the driver's symbols from serving libraries loaded later.
    library->handle_ = dlopen(S120_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library->handle_) {
        const char* reason = dlerror();
        *error =
            std::string("cannot load the driver (") + (reason ? reason : S120_DRIVER_LIBRARY) + ")";
        return nullptr;
    }
    void* h = library->handle_;
    DriverApi& api = library->api_;
    // The chain stops at the first missing export, so error names that one. Returning null then
    // destroys library, whose destructor closes the handle.
    bool ok = Resolve(h, "InitializeDriver", &api.InitializeDriver, error) &&
              Resolve(h, "TerminateDriver", &api.TerminateDriver, error) &&
              Resolve(h, "InitializeScanner", &api.InitializeScanner, error) &&
              Resolve(h, "GetScannerAbility", &api.GetScannerAbility, error) &&
              Resolve(h, "GetScannerAbilityEx", &api.GetScannerAbilityEx, error) &&
              Resolve(h, "SetScanParameter", &api.SetScanParameter, error) &&
              Resolve(h, "StartScan", &api.StartScan, error) &&
              Resolve(h, "ReadScan", &api.ReadScan, error) &&
              Resolve(h, "StopScan", &api.StopScan, error) &&
              Resolve(h, "GetScannerStatus", &api.GetScannerStatus, error) &&
              Resolve(h, "LampOn", &api.LampOn, error) &&
              Resolve(h, "LampOff", &api.LampOff, error) &&
              Resolve(h, "SetPowerSaveTime", &api.SetPowerSaveTime, error) &&
              Resolve(h, "InitialButton", &api.InitialButton, error) &&
              Resolve(h, "ReadPushButton", &api.ReadPushButton, error) &&
              Resolve(h, "SetGammaTable", &api.SetGammaTable, error);
    if (!ok)
        return nullptr;
    return library;
}

DriverLibrary::~DriverLibrary() {
    if (handle_)
        dlclose(handle_);
}

}  // namespace s120client
