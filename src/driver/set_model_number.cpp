#include "calibration/controller_bring_up.h"
#include "driver/driver.h"
#include "maintenance/nvram.h"
#include "transport/power_on_image.h"

namespace s120 {

// Wakes and identifies the controller, writes the power-on image, then writes the model number
// into NVRAM and reads it back. The caller's result word says whether the word read back holds
// the number; the result of the call only whether the controller answered.
int32_t Driver::SetModelNumber(uint32_t modelNumber, uint32_t* result) {
    if (result == nullptr)
        return 0;
    *result = 0;
    return WithDeviceLock(1, [&] {
        TransportResult status = commands_.SetHostState(4);
        BringUpController(device_, status);
        if (status != kTransportOk) {
            setDriverStatus(status::kDeviceFailed);
            return 0;
        }
        const TransportResult image =
            WriteDefaultRegisters(commands_, context_, platform_.settings);
        *result = WriteModelNumber(device_, static_cast<uint8_t>(modelNumber));
        if (image == kTransportOk)
            commands_.SetHostState(3);
        return 1;
    });
}

}  // namespace s120
