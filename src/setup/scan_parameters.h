// From the caller's scan request to the scanner's own settings: the resolutions the scanner
// runs at, the software crop window and the description of the delivered image.
#pragma once

#include <cstdint>

#include "model/scan_settings.h"
#include "model/scanner_context.h"

#include <s120/s120.h>

namespace s120 {

// Everything SetScanParameter writes into the context.
struct ScanParameterRecord {
    ScannerParameters scanParams;
    ScanSettings scanSettings;
    uint32_t cropLeft = 0;
    uint32_t cropPixels = 0;
    uint8_t outColourMode = 0;
    uint16_t outXRes = 0;
    uint16_t outYRes = 0;
    uint32_t outPixels = 0;
    uint8_t reg90Saved = 0;
};

struct ScanParameterInputs {
    uint8_t register90 = 0;  // lamp level of the power-on image, restored after the scan
    bool gammaOff = false;   // the caller tool asked for the software gamma step off
};

// Pixels per raw line at a scanner resolution: the whole sensor and 16 more.
inline constexpr uint16_t SensorPixels(uint16_t hwXRes) {
    return static_cast<uint16_t>((hwXRes / 300) * 2552 + 16);
}

// The horizontal resolution the scanner runs at for a requested one.
uint16_t ScannerXResolution(uint16_t requested);
// The vertical one: coarse steps for grey and one-bit modes, fine steps for colour ones.
uint16_t ScannerYResolution(uint16_t requested, bool fineSteps);
// The sensor exposure of a scan, by scanner resolution and colour mode.
uint32_t ScanExposureTime(uint16_t hwYRes, uint8_t hwColourMode);

// Checks `request` and, when it is accepted, fills `record`. Returns 0, or the DriverStatus
// of the refusal (151). `record` starts as the context holds it; a refusal leaves it as the
// steps before the refusal left it. The request is rewritten as the caller sees it after the
// call: one-bit mode comes back as 8-bit grey, and mode 4 with channel 0.
int32_t ApplyScanRequest(ScanRequest& request, const ScanParameterInputs& inputs,
                         ScanParameterRecord& record);

ScanParameterRecord LoadScanParameterRecord(const ScannerContext& context);
void StoreScanParameterRecord(const ScanParameterRecord& record, ScannerContext& context);

}  // namespace s120
