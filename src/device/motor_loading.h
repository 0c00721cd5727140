// Loading the motor's tables into the controller: the scan ramps into image memory and the
// coil-current table of a step type into the phase registers.
#pragma once

#include <cstdint>

#include "model/scan_settings.h"
#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

// Builds the four scan ramps from the scan register list and writes them in one 4096-byte
// memory write; reads 512 bytes back from word 0 after a successful write.
TransportResult InitACCDECTbl(const DeviceLink& device, const ScanSettings& settings);

// Loads the phase table of a step type; other step types only hold the phase sequencer.
// Stops at the first failed write except that of register 0xAB.
TransportResult SetMotorPhase(const DeviceLink& device, uint8_t stepType);

}  // namespace s120
