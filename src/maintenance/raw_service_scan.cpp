#include "api/driver.h"

namespace s120 {

// The raw service scan is not available yet: the frames only.
int32_t Driver::SendRawDataControl(RawScanSettings* /*settings*/) {
    return WithDeviceLock(1, [] { return 1; });
}

int32_t Driver::ReadFlashRAMInfo(FlashRamInfo* /*info*/) {
    return 1;
}

int32_t Driver::ReadFlashRAMData(uint8_t* /*buffer*/, uint32_t /*byteCount*/,
                                 uint32_t /*ignored*/) {
    return WithDeviceLock(1, [] { return 1; });
}

}  // namespace s120
