#include "api/driver.h"

namespace s120 {

// Stopping the device scan is not available yet; the frame ends the scan's claim on the
// device so that the lock is offered again.
int32_t Driver::StopScan() {
    ClearScanInProgress();
    return 1;
}

}  // namespace s120
