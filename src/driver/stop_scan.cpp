#include "driver/driver.h"
#include "session/scan_stop.h"

namespace s120 {

// Waits for the scan call at work on another thread, which gives way at once. Called by the
// thread that is itself in a scan call (a signal handler), it returns 1 at once and leaves the
// stop to that call, which makes it as it returns.
int32_t Driver::StopScan() {
    const ScanCalls::Turn turn = scanCalls_.EnterStop(platform_.clock);
    if (!turn.entered())
        return 1;
    scanCalls_.TakeLeftStop();
    return StopScanning(scanLinks());
}

}  // namespace s120
