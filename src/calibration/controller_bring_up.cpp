/*
 * Takes the controller through waking, stopping and register loading, then reads its identity. The
 * shared status makes the first failure skip the later steps, so the clock period and memory
 * timing enter the driver's context only after the identity has matched.
 */
#include "calibration/controller_bring_up.h"

#include "api/driver.h"
#include "calibration/shadow_registers.h"

namespace s120 {

void BringUpController(Driver& driver, TransportResult& status) {
    ControllerCommands& commands = driver.commands();
    if (status == kTransportOk)
        status = commands.WakeController();
    if (status == kTransportOk)
        status = commands.StopEngine(1);
    if (status == kTransportOk)
        status = WriteShadowRegisters(driver);
    uint32_t identity = 0;
    if (status == kTransportOk)
        status = commands.ReadRegister(0x1C, 32, identity);
    if (status == kTransportOk) {
        if (identity == kControllerIdentity) {
            driver.context().ClockPeriodNs = kControllerClockNs;
            driver.context().MemoryTiming = kDefaultMemoryTiming;
        } else {
            status = kTransportMismatch;
        }
    }
    commands.clock().Sleep(10);
}

}  // namespace s120
