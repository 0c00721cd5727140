// s120.dll as a scanning application sees it: loaded with LoadLibraryA, its functions found
// with GetProcAddress, nothing linked.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include <s120/s120.h>

namespace s120::host {

struct ExportName {
    const char* name;
    uint16_t ordinal;
};

// The 26 exports in ordinal order.
extern const ExportName kExports[26];

class DriverLibrary {
  public:
    using NoArgs = int32_t(__stdcall*)();
    using Ability = int32_t(__stdcall*)(AbilityInfo*);
    using AbilityEx = int32_t(__stdcall*)(AbilityInfoEx*);
    using Status = int32_t(__stdcall*)(uint8_t*, uint8_t*, uint8_t*, uint8_t*);
    using ScanParameter = int32_t(__stdcall*)(ScanRequest*);
    using Button = int32_t(__stdcall*)(ButtonInfo*);

    // Loads the DLL at `path`; loaded() says whether that worked.
    explicit DriverLibrary(const std::string& path);
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    bool loaded() const { return module_ != nullptr; }
    // Unloads early (the process drops its share of the lock).
    void Unload();
    HMODULE module() const { return module_; }
    FARPROC Find(const char* name) const;

    int32_t InitializeDriver() const { return Call<NoArgs>("InitializeDriver"); }
    int32_t InitializeScanner() const { return Call<NoArgs>("InitializeScanner"); }
    int32_t StopScan() const { return Call<NoArgs>("StopScan"); }
    int32_t TerminateDriver() const { return Call<NoArgs>("TerminateDriver"); }
    int32_t InitialButton(ButtonInfo* info) const { return Call<Button>("InitialButton", info); }
    int32_t SetScanParameter(ScanRequest* request) const {
        return Call<ScanParameter>("SetScanParameter", request);
    }
    int32_t GetScannerAbility(AbilityInfo* info) const {
        return Call<Ability>("GetScannerAbility", info);
    }
    int32_t GetScannerAbilityEx(AbilityInfoEx* info) const {
        return Call<AbilityEx>("GetScannerAbilityEx", info);
    }
    // GetScannerStatus, returning the status byte (which the call clears).
    uint8_t StatusByte() const;

  private:
    template <typename Fn, typename... Args>
    int32_t Call(const char* name, Args... args) const {
        auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(Find(name)));
        return fn ? fn(args...) : -1;
    }

    HMODULE module_ = nullptr;
};

// Full path of this program and of the directory it is in (with a trailing backslash).
std::string ProgramPath();
std::string ProgramDirectory();

}  // namespace s120::host
