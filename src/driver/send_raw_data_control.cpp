#include "driver/driver.h"
#include "maintenance/raw_service_scan.h"

namespace s120 {

// Transfer failures are not reported: the result is 1 whatever happened.
int32_t Driver::SendRawDataControl(RawScanSettings* settings) {
    if (settings == nullptr)
        return 1;
    return WithDeviceLock(1, [&] {
        SetUpRawScan(device_, rawScan_, *settings);
        return 1;
    });
}

}  // namespace s120
