/*
 * Brings the controller to a known state through steps chained on the caller's status, then
 * accepts it by its identity. An error passed in skips every command and is handed back unchanged.
 */
#include "calibration/controller_bring_up.h"

#include "calibration/shadow_registers.h"
#include "device/device_link.h"

namespace s120 {

void BringUpController(const DeviceLink& device, TransportResult& status) {
    ControllerCommands& commands = device.commands;
    if (status == kTransportOk)
        status = commands.WakeController();
    if (status == kTransportOk)
        status = commands.StopEngine(1);
    if (status == kTransportOk)
        status = WriteShadowRegisters(device);
    uint32_t identity = 0;
    if (status == kTransportOk)
        status = commands.ReadRegister(0x1C, 32, identity);
    if (status == kTransportOk) {
        if (identity == kControllerIdentity) {
            // Set only after the identity matched, so a failed bring-up leaves the context's clock
            // and timing as they were.
            device.context.ClockPeriodNs = kControllerClockNs;
            device.context.MemoryTiming = kDefaultMemoryTiming;
        } else {
            status = kTransportMismatch;
        }
    }
    commands.clock().Sleep(10);
}

}  // namespace s120
