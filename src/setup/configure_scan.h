// Sets the scanner up for one pass: computes the scan's registers and motor values into the
// scan register lists and the record, and sends the parts that go to the controller at once.
// Nothing starts here; StartScanData sends the lists and triggers the scan.
#pragma once

#include <cstddef>

#include "model/scan_settings.h"
#include "platform/settings_store.h"
#include "setup/pass_kind.h"
#include "setup/scan_registers.h"
#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

// Pairs of the scan register lists as InitializeDriver lays them out.
inline constexpr size_t kScanRegsLowPairs = 81;
inline constexpr size_t kScanRegsHighPairs = 97;
inline constexpr size_t kScanRegsHigh2Pairs = 84;

// ComputeScanRegisters, then ComputeMotorSpeed when that succeeded. 0, kTransportLayout when
// the image memory cannot hold the scan or the scan register lists are not laid out,
// kMotorTimingUnsupported when the motor registers cannot express its timing, else the first failed
// transfer's result.
TransportResult ConfigureScan(const DeviceLink& device, ScanSettings& settings, PassKind pass);

// Line geometry, timing patterns, exposure, lamp windows, data format and memory layout;
// sends the four direct register lists.
TransportResult ComputeScanRegisters(const DeviceLink& device, ScanSettings& settings,
                                     PassKind pass);

// Dummy lines, step type and speed, motor profile and feed; sets MaxReadChunk.
TransportResult ComputeMotorSpeed(const DeviceLink& device, ScanSettings& settings, PassKind pass);

// The RegModify replacements of the timing patterns, read anew at every call.
TimingPatternOverrides ReadTimingPatternOverrides(SettingsStore& store);

}  // namespace s120
