// The 26 exported functions: a thin shim over the process's driver instance. No exception
// crosses this boundary; a call that cannot be served returns 0.
#include <exception>
#include <initializer_list>

#include "process/process_driver.h"

#include <s120/s120.h>

namespace {

// Runs one exported call against the driver that s120::ProcessDriver() supplies. Each export wraps
// its arguments in a lambda and hands it to Forward, which looks the driver up afresh, invokes the
// lambda on the caller's thread and passes its result back. Nothing is kept here between calls, so
// state and any required call order belong to the driver. GetScannerStatus alone departs from
// this: it checks for the driver itself and fills its outputs when there is none.
template <typename Call>
int32_t Forward(Call&& call) noexcept {
    // Looked up outside the try block in a noexcept function, so an exception from ProcessDriver()
    // would end the process; failure has to arrive as null.
    s120::Driver* driver = s120::ProcessDriver();
    if (!driver)
        return 0;
    try {
        return call(*driver);
    } catch (...) {
        // Catches every type, not just std::exception, since callers may be unable to unwind C++
        // exceptions. The caller cannot tell this 0 from a 0 that the driver method returned
        // itself.
        return 0;
    }
}

}  // namespace

extern "C" {

S120_API int32_t S120_CALL InitializeDriver(void) {
    // Capturing by reference is sound in these lambdas because Forward calls them before it
    // returns; it would not be if the call were ever deferred to another thread.
    return Forward([&](s120::Driver& d) { return d.InitializeDriver(); });
}

S120_API int32_t S120_CALL TerminateDriver(void) {
    return Forward([&](s120::Driver& d) { return d.TerminateDriver(); });
}

S120_API int32_t S120_CALL InitializeScanner(void) {
    return Forward([&](s120::Driver& d) { return d.InitializeScanner(); });
}

S120_API int32_t S120_CALL GetScannerAbility(AbilityInfo* info) {
    // The pointer goes through unchecked, so a null has to be dealt with in the driver method.
    return Forward([&](s120::Driver& d) { return d.GetScannerAbility(info); });
}

S120_API int32_t S120_CALL GetScannerAbilityEx(AbilityInfoEx* info) {
    return Forward([&](s120::Driver& d) { return d.GetScannerAbilityEx(info); });
}

S120_API int32_t S120_CALL ResetScanner(uint32_t ignored) {
    return Forward([&](s120::Driver& d) { return d.ResetScanner(ignored); });
}

S120_API int32_t S120_CALL SetScanParameter(ScanRequest* request) {
    return Forward([&](s120::Driver& d) { return d.SetScanParameter(request); });
}

S120_API int32_t S120_CALL StartScan(void) {
    return Forward([&](s120::Driver& d) { return d.StartScan(); });
}

S120_API int32_t S120_CALL ReadScan(uint32_t ignored, uint8_t* buffer, uint32_t byteCount) {
    return Forward([&](s120::Driver& d) { return d.ReadScan(ignored, buffer, byteCount); });
}

S120_API int32_t S120_CALL StopScan(void) {
    return Forward([&](s120::Driver& d) { return d.StopScan(); });
}

S120_API int32_t S120_CALL SetGammaTable(const uint8_t* table, uint32_t channel, uint32_t count) {
    return Forward([&](s120::Driver& d) { return d.SetGammaTable(table, channel, count); });
}

// Always 1. Without a driver instance (it could not be built) every call fails as a refused
// lock would, and that is what the status says.
S120_API int32_t S120_CALL GetScannerStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* status) {
    if (s120::ProcessDriver() == nullptr) {
        // Clears every output before the status is written, so the code survives even if a caller
        // passes the same address for status and another output.
        for (uint8_t* out : {a, b, c, status}) {
            // Each output is optional: a null pointer is skipped.
            if (out)
                *out = 0;
        }
        if (status)
            *status = static_cast<uint8_t>(s120::status::kLockRefused);
        return 1;
    }
    // The result is dropped on purpose: if the driver method throws, the export still returns 1,
    // and the outputs hold whatever was written before the exception.
    Forward([&](s120::Driver& d) { return d.GetScannerStatus(a, b, c, status); });
    return 1;
}

S120_API int32_t S120_CALL LampOn(void) {
    return Forward([&](s120::Driver& d) { return d.LampOn(); });
}

S120_API int32_t S120_CALL LampOff(void) {
    return Forward([&](s120::Driver& d) { return d.LampOff(); });
}

S120_API int32_t S120_CALL SetPowerSaveTime(uint32_t minutes) {
    return Forward([&](s120::Driver& d) { return d.SetPowerSaveTime(minutes); });
}

S120_API int32_t S120_CALL ResetPushButton(void) {
    return Forward([&](s120::Driver& d) { return d.ResetPushButton(); });
}

S120_API int32_t S120_CALL CheckPushButton(uint32_t ignored) {
    return Forward([&](s120::Driver& d) { return d.CheckPushButton(ignored); });
}

S120_API int32_t S120_CALL InitialButton(ButtonInfo* info) {
    return Forward([&](s120::Driver& d) { return d.InitialButton(info); });
}

S120_API int32_t S120_CALL ReadPushButton(ButtonReport* report) {
    return Forward([&](s120::Driver& d) { return d.ReadPushButton(report); });
}

S120_API int32_t S120_CALL ShadingCalibration(uint32_t calibrationType) {
    return Forward([&](s120::Driver& d) { return d.ShadingCalibration(calibrationType); });
}

S120_API int32_t S120_CALL SendRawDataControl(RawScanSettings* settings) {
    return Forward([&](s120::Driver& d) { return d.SendRawDataControl(settings); });
}

S120_API int32_t S120_CALL ReadFlashRAMInfo(FlashRamInfo* info) {
    return Forward([&](s120::Driver& d) { return d.ReadFlashRAMInfo(info); });
}

S120_API int32_t S120_CALL ReadFlashRAMData(uint8_t* buffer, uint32_t byteCount, uint32_t ignored) {
    return Forward([&](s120::Driver& d) { return d.ReadFlashRAMData(buffer, byteCount, ignored); });
}

S120_API int32_t S120_CALL GetLightStatus(uint8_t* status) {
    return Forward([&](s120::Driver& d) { return d.GetLightStatus(status); });
}

S120_API int32_t S120_CALL SetModelNumber(uint32_t modelNumber, uint32_t* result) {
    return Forward([&](s120::Driver& d) { return d.SetModelNumber(modelNumber, result); });
}

// Declared with S120_CDECL where the other exports use S120_CALL; the convention is part of the
// binary interface, so changing it would break callers already built.
S120_API int32_t S120_CDECL SetMemberOfStructure(uint32_t ignored1, uint32_t ignored2,
                                                 const void* record, uint32_t value,
                                                 uint32_t* result) {
    return Forward([&](s120::Driver& d) {
        return d.SetMemberOfStructure(ignored1, ignored2, record, value, result);
    });
}

}  // extern "C"
