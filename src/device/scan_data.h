// The scanner's data engine: starting a prepared scan and reading its data.
#pragma once

#include <cstdint>

#include "model/scan_settings.h"
#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

inline constexpr uint32_t kMaxScanDataRead = 0x800000;
// StartScanData's result when the started scan has delivered nothing within twice the time
// its first line needs (device/first_line_bound.h).
inline constexpr TransportResult kScanDataNeverReady = kTransportFailed;

// Writes every register table of the scan, triggers it, waits for its first data (at most
// DataReadyPolls polls) and sets BytesExpected (one line more than hwLines: the engine delivers an
// extra first line).
TransportResult StartScanData(const DeviceLink& device, ScanSettings& settings);

// Reads `length` bytes (at most 8 MiB; rounded up to an even count, so `destination` must
// hold that many) of the started scan. Near the end of the scan only what remains is asked for,
// rounded up to 16 bytes, and the rest of the request is zeroed.
TransportResult ReadScanData(const DeviceLink& device, uint8_t* destination, uint32_t length);

// What one ReadScanData asks the scanner for, from the transfer state.
struct ScanDataRequest {
    uint32_t count = 0;      // bytes requested from the scanner
    uint32_t zeroFrom = 0;   // destination bytes from here ...
    uint32_t zeroUntil = 0;  // ... to here are zeroed first
};
ScanDataRequest PlanScanDataRead(uint32_t length, uint32_t bytesDelivered, uint32_t bytesExpected);

}  // namespace s120
