// The driver, libs120, loaded at run time. A face chooses the scanner through the environment
// that the library reads when it is loaded (S120_DEVICE and the others; see device_choice.h),
// so it loads the library only once that environment is in place. Only the exported functions
// of s120/s120.h are used, with the header's own types.
#pragma once

#include <s120/s120.h>

#include <memory>
#include <string>

namespace s120client {

struct DriverApi {
    decltype(&::InitializeDriver) InitializeDriver = nullptr;
    decltype(&::TerminateDriver) TerminateDriver = nullptr;
    decltype(&::InitializeScanner) InitializeScanner = nullptr;
    decltype(&::GetScannerAbility) GetScannerAbility = nullptr;
    decltype(&::GetScannerAbilityEx) GetScannerAbilityEx = nullptr;
    decltype(&::SetScanParameter) SetScanParameter = nullptr;
    decltype(&::StartScan) StartScan = nullptr;
    decltype(&::ReadScan) ReadScan = nullptr;
    decltype(&::StopScan) StopScan = nullptr;
    decltype(&::GetScannerStatus) GetScannerStatus = nullptr;
    decltype(&::LampOn) LampOn = nullptr;
    decltype(&::LampOff) LampOff = nullptr;
    decltype(&::SetPowerSaveTime) SetPowerSaveTime = nullptr;
    decltype(&::InitialButton) InitialButton = nullptr;
    decltype(&::ReadPushButton) ReadPushButton = nullptr;
    decltype(&::SetGammaTable) SetGammaTable = nullptr;
};

class DriverLibrary {
  public:
    // Loads the library (the name it was built as, found through the run path of the program
    // or the system's library path). Null with `error` set when it or one of the exports is
    // missing.
    static std::unique_ptr<DriverLibrary> Load(std::string* error);
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    const DriverApi& api() const { return api_; }

  private:
    DriverLibrary() = default;

    void* handle_ = nullptr;
    DriverApi api_;
};

}  // namespace s120client
