#include <algorithm>

#include "driver/driver.h"

namespace s120 {

// The minutes are kept even when the lock is refused; the controller's power-save timer
// itself is always switched off.
int32_t Driver::SetPowerSaveTime(uint32_t minutes) {
    context_.PowerSaveMinutes = static_cast<uint8_t>(std::min<uint32_t>(minutes & 0xFFFF, 255));
    return WithDeviceLock(1, [this] {
        TransportResult status = commands_.SetHostState(4);
        if (status == kTransportOk)
            status = commands_.SetPowerSaveRegisters(context_.PowerSaveMinutes);
        if (status == kTransportOk)
            status = commands_.SetHostState(3);
        if (status == kTransportOk)
            return 1;
        setDriverStatus(status::kLampTransferFailed);
        return 0;
    });
}

}  // namespace s120
