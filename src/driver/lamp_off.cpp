/*
 * Sends the lamp window under the device lock; a failed transfer sets kLampTransferFailed and
 * returns 0.
 */
#include "driver/driver.h"
#include "maintenance/lamp_window.h"

namespace s120 {

int32_t Driver::LampOff() {
    return WithDeviceLock(1, [this] {
        if (SendLampWindow(commands_) == kTransportOk)
            return 1;
        setDriverStatus(status::kLampTransferFailed);
        return 0;
    });
}

}  // namespace s120
