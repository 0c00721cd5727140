// The end of a scan: the reader, the device scan, the carriage's way home, the scan's buffers,
// the carried state of the pixel chain and the scan flag.
#pragma once

#include <cstdint>

#include "session/scan_links.h"

namespace s120 {

// Ends what SetScanParameter began; 1, or 0 with DriverStatus 158 or 174.
int32_t StopScanning(const ScanLinks& scan);
// The end of a scan on the host: buffers, shading tables, carried lines, the scan flag.
void EndScanSession(const ScanLinks& scan);

}  // namespace s120
