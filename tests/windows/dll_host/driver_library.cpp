/*
 * Loads the DLL at run time and looks its functions up by name, so a missing library or export
 * shows up as a null pointer instead of a failed program start. The path helpers locate the
 * running program.
 */
#include "driver_library.h"

namespace s120::host {

const ExportName kExports[26] = {
    {"InitializeDriver", 1},
    {"TerminateDriver", 2},
    {"InitializeScanner", 3},
    {"GetScannerAbility", 4},
    {"GetScannerAbilityEx", 5},
    {"ResetScanner", 6},
    {"SetScanParameter", 7},
    {"StartScan", 8},
    {"ReadScan", 9},
    {"StopScan", 10},
    {"SetGammaTable", 11},
    {"GetScannerStatus", 12},
    {"LampOn", 13},
    {"LampOff", 14},
    {"SetPowerSaveTime", 15},
    {"ResetPushButton", 16},
    {"CheckPushButton", 17},
    {"InitialButton", 18},
    {"ReadPushButton", 19},
    {"ShadingCalibration", 20},
    {"SendRawDataControl", 21},
    {"ReadFlashRAMInfo", 22},
    {"ReadFlashRAMData", 23},
    {"GetLightStatus", 24},
    {"SetModelNumber", 25},
    {"SetMemberOfStructure", 26},
};

DriverLibrary::DriverLibrary(const std::string& path) : module_(LoadLibraryA(path.c_str())) {}

DriverLibrary::~DriverLibrary() {
    Unload();
}

void DriverLibrary::Unload() {
    if (module_)
        FreeLibrary(module_);
    // Cleared so that the destructor, which also calls Unload, does not free the module twice.
    module_ = nullptr;
}

FARPROC DriverLibrary::Find(const char* name) const {
    return module_ ? GetProcAddress(module_, name) : nullptr;
}

uint8_t DriverLibrary::StatusByte() const {
    // If the export is missing, Call returns -1 without touching these, and the caller sees 0xEE.
    uint8_t a = 0xEE, b = 0xEE, c = 0xEE, status = 0xEE;
    Call<Status>("GetScannerStatus", &a, &b, &c, &status);
    return status;
}

std::string ProgramPath() {
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

std::string ProgramDirectory() {
    std::string path = ProgramPath();
    // For C:\t\host.exe the last backslash is at index 4, so five characters remain: C:\t\.
    return path.substr(0, path.find_last_of('\\') + 1);
}

}  // namespace s120::host
