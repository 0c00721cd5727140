/*
 * Takes the Read turn among the scan calls, clears the driver status and has ReadFinishedImage
 * fill the buffer.
 */
#include "driver/driver.h"
#include "session/scan_reading.h"

namespace s120 {

int32_t Driver::ReadScan(uint32_t /*ignored*/, uint8_t* buffer, uint32_t byteCount) {
    return InScanTurn(scanCalls_.Enter(ScanCalls::Call::Read, platform_.clock), [&] {
        setDriverStatus(status::kNone);
        return ReadFinishedImage(scanLinks(), buffer, byteCount);
    });
}

}  // namespace s120
