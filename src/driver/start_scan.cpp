#include "driver/driver.h"
#include "session/scan_start_steps.h"

namespace s120 {

// Brings the scanner from rest to a running scan. A scan that was started and not stopped
// yet is refused: its ring and the lines that the pixel chain carries belong to it.
int32_t Driver::StartScan() {
    return InScanTurn(scanCalls_.Enter(ScanCalls::Call::Start, platform_.clock), [&] {
        if (session_.scanOpen()) {
            setDriverStatus(status::kLockRefused);
            return 0;
        }
        const ScanLinks scan = scanLinks();
        return PrepareScanner(scan) && PositionAndConfigure(scan) && StartScanEngine(scan) ? 1 : 0;
    });
}

}  // namespace s120
