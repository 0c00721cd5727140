// Waking the controller: the wake sequence, a stop of the engine, the sensor timing group and
// the identity check that sets the controller clock and the default memory timing.
#pragma once

#include <cstdint>

#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

// Registers 0x1C-0x1F read as one little-endian number: "S120".
inline constexpr uint32_t kControllerIdentity = 0x30323153;
inline constexpr uint32_t kControllerClockNs = 400;
inline constexpr uint8_t kDefaultMemoryTiming = 0x50;

// Each step runs only while `status` is 0; 9 when the identity does not match. Waits 10 ms at
// the end whatever happened.
void BringUpController(const DeviceLink& device, TransportResult& status);

}  // namespace s120
