// StartScan's three steps, each 1 when it went through and 0 with DriverStatus set. A failure
// leaves the scan flag set and what the failing step left (buffers, registers, carriage); the
// caller ends the attempt with StopScan, which stops the engine and sends the carriage home.
#pragma once

#include <cstdint>

#include "session/scan_links.h"

namespace s120 {

// An earlier scan's reader settled, the scan flag claimed, the engine stopped, the lamp lit
// and the carriage parked at the home sensor.
int32_t PrepareScanner(const ScanLinks& scan);
// The shading references (when the scan is shaded), the move towards the scan's start and the
// scan's configuration.
int32_t PositionAndConfigure(const ScanLinks& scan);
// The gamma lookup, the block buffer and ring, the data engine's start and the reader.
int32_t StartScanEngine(const ScanLinks& scan);

}  // namespace s120
