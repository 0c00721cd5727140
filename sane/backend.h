// The backend between sane_init and sane_exit: its configuration, the device list it last
// handed out, and the one open scanner. The driver keeps one state for the whole process and
// takes its device from the environment when it is loaded, so the device is chosen (the
// client's ApplyDeviceChoice) before the driver is loaded, at sane_open, and one scanner is
// open at a time; a second sane_open answers DEVICE_BUSY until the first handle is closed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend_config.h"
#include "device_catalog.h"
#include "driver_library.h"
#include "sane_interface.h"
#include "scanner_handle.h"

namespace s120sane {

class Backend {
  public:
    // Reads s120.conf (from SANE_CONFIG_DIR or `configDirectory`) and applies its USB IDs.
    explicit Backend(const std::string& configDirectory);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // `prefixed`: names with "s120:" in front, for a front end that loads the backend itself;
    // without it for the dll meta-backend, which adds it.
    SANE_Status GetDevices(const SANE_Device*** list, bool prefixed);
    SANE_Status Open(SANE_String_Const name, SANE_Handle* handle);
    void Close(SANE_Handle handle);
    // The open scanner behind `handle`; null for any other pointer. Safe in a signal handler.
    ScannerHandle* Find(SANE_Handle handle) const noexcept {
        return handle && handle == open_.get() ? open_.get() : nullptr;
    }

  private:
    void Refresh();

    BackendConfig config_;
    std::vector<CatalogEntry> catalog_;
    std::vector<std::string> names_;
    std::vector<SANE_Device> devices_;
    std::vector<const SANE_Device*> list_;
    std::unique_ptr<s120client::DriverLibrary> library_;
    std::unique_ptr<ScannerHandle> open_;
};

}  // namespace s120sane
