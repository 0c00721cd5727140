// The raw service scan: a stationary one-line colour scan at a resolution the caller picks,
// whose data a service tool reads back from the scanner unprocessed.
#pragma once

#include <cstdint>
#include <optional>

#include "model/scan_settings.h"

#include <s120/s120.h>

namespace s120 {

struct DeviceLink;

// Full sensor width of the raw scan at 300 dpi, and the byte count the information record
// reports per 300 dpi.
inline constexpr uint32_t kRawPixelsPer300Dpi = 2698;
inline constexpr uint32_t kRawInfoPixelsPer300Dpi = 1353;

// What SendRawDataControl last set up; the record is usable only for a resolution the scan
// set-up serves.
struct RawServiceScan {
    RawScanSettings settings{};  // the caller's 32 bytes; only the resolution is used
    ScanSettings record{};
    bool usable = false;
};

// The record of the raw scan at `resolution` dpi across and down, or nothing when the scan
// set-up cannot run that resolution: it runs the sensor at 300, 600 and 1200 dpi only, and
// any other value would give a window, a line length and a motor speed that mean nothing.
std::optional<ScanSettings> PlanRawScan(uint16_t resolution);

// The byte count ReadFlashRAMInfo reports for the last resolution sent.
uint32_t RawScanInfoBytes(uint16_t resolution);

// The bytes the started raw scan delivers: its line and the extra first line.
uint32_t RawScanDataBytes(const ScanSettings& record);

// How many bytes ReadFlashRAMData asks the scanner for: the caller's count (0 included), but
// never more than the scan delivers (nor more than one scan-data read may hold).
uint32_t RawScanTransferBytes(const RawServiceScan& scan, uint32_t count);

// What SendRawDataControl does: keeps the caller's record and sets the scan up when the
// resolution is one the set-up serves. Transfer failures are not reported.
void SetUpRawScan(const DeviceLink& device, RawServiceScan& scan, const RawScanSettings& settings);

// What ReadFlashRAMData does: runs the raw scan and reads its data straight into `buffer`.
// Failures are not reported and do not stop the later steps. Without a usable record nothing
// is sent; with one, every step runs whatever the count: a count of 0 starts the scan,
// programs a length of 0 and announces it, and the bulk read of nothing issues no request.
void RunRawScan(const DeviceLink& device, RawServiceScan& scan, uint8_t* buffer,
                uint32_t byteCount);

}  // namespace s120
