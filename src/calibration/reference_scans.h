// The two shading reference scans, run on the context's calSettings as the shading phase
// configured them: the raw lines are read in one request (an extra first line, then the
// reference lines) and reduced per sample position by a trimmed mean.
#pragma once

#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

// Lamp off (the resting lamp window), carriage still: fills darkShading. 0, 8 when a buffer
// cannot be had, else the failed transfer's result.
TransportResult DarkCalibration(const DeviceLink& device);

// Lamp on, carriage moving: fills whiteShading and adds the carriage's travel (the step
// counter, in full steps) to CarriagePosition.
TransportResult WhiteCalibration(const DeviceLink& device);

}  // namespace s120
