#include "driver/driver.h"
#include "session/scan_stop.h"

namespace s120 {

int32_t Driver::StopScan() {
    return StopScanning(scanLinks());
}

}  // namespace s120
