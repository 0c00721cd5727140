#include "driver/driver.h"
#include "session/scan_start_steps.h"

namespace s120 {

// Brings the scanner from rest to a running scan.
int32_t Driver::StartScan() {
    const ScanLinks scan = scanLinks();
    return PrepareScanner(scan) && PositionAndConfigure(scan) && StartScanEngine(scan) ? 1 : 0;
}

}  // namespace s120
