/*
 * Runs the raw scan into the caller's buffer under the device lock, and does not pass on its
 * outcome.
 */
#include "driver/driver.h"
#include "maintenance/raw_service_scan.h"

namespace s120 {

int32_t Driver::ReadFlashRAMData(uint8_t* buffer, uint32_t byteCount, uint32_t /*ignored*/) {
    if (buffer == nullptr)
        return 1;
    return WithDeviceLock(1, [&] {
        RunRawScan(device_, rawScan_, buffer, byteCount);
        return 1;
    });
}

}  // namespace s120
