#include "driver/driver.h"

namespace s120 {

namespace {

// The lamp's resting window between the two host-state announcements. Switching the lamp on
// and off sends the same requests: the scans program their own windows.
TransportResult SendLampWindow(ControllerCommands& commands) {
    TransportResult status = commands.SetHostState(4);
    if (status == kTransportOk)
        status = commands.SetLampRegisters();
    if (status == kTransportOk)
        status = commands.SetHostState(3);
    return status;
}

}  // namespace

int32_t Driver::LampOn() {
    return WithDeviceLock(1, [this] {
        if (SendLampWindow(commands_) == kTransportOk)
            return 1;
        setDriverStatus(status::kLampOnFailed);
        return 0;
    });
}

int32_t Driver::LampOff() {
    return WithDeviceLock(1, [this] {
        if (SendLampWindow(commands_) == kTransportOk)
            return 1;
        setDriverStatus(status::kLampTransferFailed);
        return 0;
    });
}

}  // namespace s120
