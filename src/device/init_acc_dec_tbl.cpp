/*
 * Builds a scan's ramps from its settings and ScanRegsLow, writes them to the motor table slot's
 * address in image memory and closes the write with a read. ScanRegsLow must therefore hold the
 * scan's values before the call; if the ramps cannot be built, nothing is written.
 */
#include <array>

#include "device/device_link.h"
#include "device/motor_loading.h"
#include "device/scan_ramps.h"

namespace s120 {

TransportResult InitACCDECTbl(const DeviceLink& device, const ScanSettings& settings) {
    const ScanRamps ramps = BuildScanRamps(settings, device.context.ScanRegsLow);
    if (ramps.status != kTransportOk)
        return ramps.status;
    const std::array<uint8_t, kScanRampBytes> bytes = ScanRampBytes(ramps);

    ControllerCommands& commands = device.commands;
    TransportResult status =
        commands.WriteMemory(ScanRampAddress(settings.motorTableSlot), bytes.data(),
                             static_cast<uint32_t>(bytes.size()), MemoryArea::Image);
    commands.clock().BusyWait(10);
    if (status == kTransportOk) {
        // The read-back ends the controller's memory write cycle; its data are not used.
        std::array<uint8_t, 512> scratch{};
        // A failure here fails the whole call even though the tables were written.
        status = commands.ReadMemory(0, scratch.data(), static_cast<uint32_t>(scratch.size()),
                                     MemoryArea::Image);
    }
    return status;
}

}  // namespace s120
