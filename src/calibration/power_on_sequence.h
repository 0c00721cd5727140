// The power-on sequence that InitializeScanner runs under the device lock: bring-up, register
// image and memory timing, calibration store housekeeping, front-end offsets, lamp on-times,
// homing and the closing registers; or only the host-state pair once the scanner is ready.
#pragma once

#include <cstdint>

#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;
class DriverStatus;

// 1 when the scanner is ready; 0 with DriverStatus 174, or 177 when the final homing failed.
// `callerTool` (CallerTool) shortens or extends some steps for the in-house tools.
int32_t RunPowerOnSequence(const DeviceLink& device, DriverStatus& status, uint8_t callerTool);

}  // namespace s120
