/*
 * Chooses three channel offsets, either one trial value or a calibrated column picked by exposure
 * time, and turns them into register pairs for the front end. WriteAFERegister drives the other
 * two functions and sends their pairs after two writes of 1 to 0x9A.
 */
#include "device/afe_registers.h"

#include "device/device_link.h"

namespace s120 {

int AfeOffsetColumn(uint32_t exposureTime) {
    // Only the low 16 bits select the column, so 0x10AF0 counts as 2800.
    switch (exposureTime & 0xFFFF) {
        case 2800:
        case 3000:
        case 3200:
        case 3600:
        case 4000:
            return 0;
        case 5500:
        case 7700:
            return 1;
        case 12000:
            return 2;
        default:
            return -1;
    }
}

RegisterList AfeRegisterList(const std::array<int32_t, 3>& offsets) {
    RegisterList list{{0x00, 0x48}, {0x02, 0xA0}, {0x04, 0x00}, {0x06, 0x00}, {0x08, 0x00}};
    for (uint16_t channel = 0; channel < 3; ++channel) {
        const int32_t offset = offsets[channel];
        // An offset of -5 on channel 1 becomes 5 in 0x0A + 2 + 1 = 0x0D; zero goes to the even
        // register.
        const uint16_t reg = static_cast<uint16_t>(0x0A + 2 * channel + (offset < 0 ? 1 : 0));
        const uint32_t magnitude =
            offset < 0 ? 0u - static_cast<uint32_t>(offset) : static_cast<uint32_t>(offset);
        list.Add(reg, static_cast<uint8_t>(magnitude));
    }
    return list;
}

TransportResult WriteAFERegister(const DeviceLink& device, uint32_t exposureTime,
                                 int32_t trialOffset) {
    const CalibrationResults& calibration = device.context.calibration;
    // Stays zero when the exposure has no column; the zeros are still written.
    std::array<int32_t, 3> offsets{};
    if (calibration.OffsetTrialMode == 1) {
        offsets = {trialOffset, trialOffset, trialOffset};
    } else if (const int column = AfeOffsetColumn(exposureTime); column >= 0) {
        for (int channel = 0; channel < 3; ++channel)
            offsets[channel] = calibration.AfeOffsets[channel][column];
    }
    ControllerCommands& commands = device.commands;
    commands.WriteRegisters(RegisterList{{0x9A, 0x01}, {0x9A, 0x01}});
    return commands.WriteRegisters(AfeRegisterList(offsets));
}

}  // namespace s120
