/*
 * Turns the register shadow in the scanner context into two register lists and writes them, the
 * bank 0 list first. A failed first write is returned at once and the second list is not sent.
 */
#include "calibration/shadow_registers.h"

#include "device/device_link.h"

namespace s120 {

RegisterList ShadowLowList(const RegisterShadow& shadow) {
    RegisterList list;
    list.AddLittleEndian(0x82, shadow.r82, 4);
    return list;
}

RegisterList ShadowHighList(const RegisterShadow& shadow) {
    RegisterList list;
    for (uint16_t k = 0; k < 4; ++k) {
        // These four words go high byte first, unlike the AddLittleEndian groups: r160[1] = 0x1234
        // puts 0x12 into 0x162 and 0x34 into 0x163.
        const uint16_t reg = static_cast<uint16_t>(0x160 + 2 * k);
        list.Add(reg, static_cast<uint8_t>(shadow.r160[k] >> 8));
        list.Add(static_cast<uint16_t>(reg + 1), static_cast<uint8_t>(shadow.r160[k]));
    }
    list.Add(0x168, shadow.r168);
    list.AddLittleEndian(0x1D4, shadow.r1D4, 4);
    list.AddLittleEndian(0x1EC, shadow.r1EC, 4);
    list.AddLittleEndian(0x1F0, shadow.r1F0, 4);
    return list;
}

TransportResult WriteShadowRegisters(const DeviceLink& device) {
    const RegisterShadow& shadow = device.context.shadow;
    TransportResult status = device.commands.WriteRegisters(ShadowLowList(shadow));
    if (status == kTransportOk)
        status = device.commands.WriteHighRegisters(ShadowHighList(shadow));
    return status;
}

}  // namespace s120
