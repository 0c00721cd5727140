/*
 * Loads a step type's coil currents in a fixed order: hold the sequencer through 0x50, set 0xAB,
 * send the table, then give 0x50 its final value.
 */
#include "device/device_link.h"
#include "device/motor_loading.h"
#include "device/motor_phase.h"

namespace s120 {

TransportResult SetMotorPhase(const DeviceLink& device, uint8_t stepType) {
    ControllerCommands& commands = device.commands;
    // Hold the phase sequencer while its table changes.
    TransportResult status = commands.WriteRegisters(RegisterList{{0x50, 0x01}, {0x50, 0x01}});
    if (status != kTransportOk)
        return status;

    const std::optional<MotorPhaseTable> table = PhaseTableFor(stepType);
    if (!table)
        return kTransportOk;

    commands.WriteRegisters(RegisterList{{0xAB, table->rAB}, {0xAB, table->rAB}});
    status = commands.WriteRegisters(PhaseList(*table));
    // Returning here leaves 0x50 at 0x01, so the sequencer stays held over a table that may be
    // partly loaded.
    if (status != kTransportOk)
        return status;
    return commands.WriteRegisters(RegisterList{{0x50, table->final50}, {0x50, table->final50}});
}

}  // namespace s120
