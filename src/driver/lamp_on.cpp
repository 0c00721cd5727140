/*
 * Sends the same lamp window as LampOff under the device lock, but reports failure as
 * kLampOnFailed.
 */
#include "driver/driver.h"
#include "maintenance/lamp_window.h"

namespace s120 {

int32_t Driver::LampOn() {
    return WithDeviceLock(1, [this] {
        if (SendLampWindow(commands_) == kTransportOk)
            return 1;
        setDriverStatus(status::kLampOnFailed);
        return 0;
    });
}

}  // namespace s120
