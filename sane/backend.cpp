/*
 * Reads the configuration once, then lists devices and keeps at most one scanner open. Opening
 * goes from SANE name to client device name, to the process environment, to the loaded driver and
 * last to the scanner handle; a failure at any step leaves no scanner open. The handle works
 * through the API of the loaded library, so wherever both are dropped the handle goes first.
 */
#include "backend.h"

#include "backend_log.h"
#include "device_choice.h"
#include "device_list.h"
#include "settings_error.h"

namespace s120sane {

using s120client::DeviceResolution;

Backend::Backend(const std::string& configDirectory) {
    std::string path;
    config_ = LoadBackendConfig(configDirectory, &path);
    Log(2, "configuration: %s", path.empty() ? "none found, defaults" : path.c_str());
    for (const std::string& problem : config_.problems)
        Log(1, "%s: %s", path.c_str(), problem.c_str());
    // Done in the constructor so that the IDs are in the environment before the first listing and
    // before a driver is loaded.
    ApplyUsbIds(config_);
}

Backend::~Backend() {
    open_.reset();  // ends the scan, then TerminateDriver, before the driver is unloaded
    library_.reset();
}

// A listing error is logged but does not fail the call: the catalog is rebuilt from whatever came
// back.
void Backend::Refresh() {
    std::string error;
    const std::vector<s120client::ListedDevice> listed = s120client::ListDevices(&error);
    if (!error.empty())
        Log(2, "USB scanners cannot be listed: %s", error.c_str());
    catalog_ =
        BuildCatalog(listed, config_.virtualScanner || s120client::EnvironmentSelectsVirtual());
}

SANE_Status Backend::GetDevices(const SANE_Device*** list, bool prefixed) {
    Refresh();
    // The arrays are filled in stages because they point into each other: devices_ holds character
    // pointers into names_ and catalog_, and list_ holds pointers into devices_. Each one is
    // complete before its addresses are taken, since a vector that grows moves its elements.
    names_.clear();
    devices_.clear();
    list_.clear();
    names_.reserve(catalog_.size());
    for (const CatalogEntry& entry : catalog_)
        names_.push_back(prefixed ? std::string(kBackendName) + ":" + entry.name : entry.name);
    for (size_t i = 0; i < catalog_.size(); ++i) {
        devices_.push_back({names_[i].c_str(), catalog_[i].vendor.c_str(),
                            catalog_[i].model.c_str(), catalog_[i].type.c_str()});
    }
    for (const SANE_Device& device : devices_)
        list_.push_back(&device);
    // SANE ends the list with a null pointer; with no device that is its only entry.
    list_.push_back(nullptr);
    *list = list_.data();
    return SANE_STATUS_GOOD;
}

SANE_Status Backend::Open(SANE_String_Const name, SANE_Handle* handle) {
    std::string saneName = name ? name : "";
    if (open_) {
        Log(1,
            "open %s: a scanner is already open in this program; the driver drives one "
            "scanner per process, so close it first",
            saneName.c_str());
        return SANE_STATUS_DEVICE_BUSY;
    }
    if (saneName.empty()) {
        Refresh();
        if (catalog_.empty()) {
            Log(1, "open: no scanner found");
            return SANE_STATUS_INVAL;
        }
        // The catalog name has no "s120:" in front, which DeviceNameFor accepts as well.
        saneName = catalog_.front().name;
    }
    const std::optional<std::string> deviceName = DeviceNameFor(saneName);
    if (!deviceName) {
        Log(1, "open %s: not a device name of this backend (s120:libusb:BUS:ADDRESS or s120:sim)",
            saneName.c_str());
        return SANE_STATUS_INVAL;
    }
    DeviceResolution resolution;
    try {
        resolution = s120client::ApplyDeviceChoice(s120client::ParseDeviceName(*deviceName));
    } catch (const s120client::SettingsError& error) {
        Log(1, "open %s: %s", saneName.c_str(), error.what());
        return SANE_STATUS_INVAL;
    }
    if (!resolution.ok()) {
        Log(1, "open %s: %s", saneName.c_str(), resolution.message.c_str());
        return resolution.problem == DeviceResolution::Problem::UsbUnavailable
                   ? SANE_STATUS_IO_ERROR
                   : SANE_STATUS_INVAL;
    }
    // Only now, with the device's environment in place, is the driver loaded.
    std::string error;
    library_ = s120client::DriverLibrary::Load(&error);
    if (!library_) {
        Log(1, "open %s: %s", saneName.c_str(), error.c_str());
        return SANE_STATUS_IO_ERROR;
    }
    auto scanner = std::make_unique<ScannerHandle>(library_->api());
    const SANE_Status status = scanner->Open(resolution.virtualScanner);
    // open_ is still empty here, so a later Open is not answered with DEVICE_BUSY.
    if (status != SANE_STATUS_GOOD) {
        scanner.reset();
        library_.reset();
        return status;
    }
    Log(2, "opened %s", saneName.c_str());
    open_ = std::move(scanner);
    *handle = open_.get();
    return SANE_STATUS_GOOD;
}

// A pointer that is not the open handle is ignored. Unloading the driver as well lets the next
// Open load it with another device's environment.
void Backend::Close(SANE_Handle handle) {
    if (!Find(handle))
        return;
    open_.reset();
    library_.reset();
}

}  // namespace s120sane
