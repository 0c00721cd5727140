/*
 * Routes host writes into the front end and keeps the last value of each register, along with the
 * signed offsets that the register pairs produce.
 */
#include "sim/front_end.h"

namespace s120::sim {

bool AnalogFrontEnd::Takes(const RegisterFile& registers, uint16_t address) {
    return address <= 0x0F && (registers.Get(0x9A) & 0x01) != 0;
}

void AnalogFrontEnd::Write(uint8_t reg, uint8_t value) {
    reg &= 0x0F;
    registers_[reg] = value;
    if (reg >= 0x0A) {
        // Writing 5 to 0x0D gives channel (13 - 10) / 2 = 1 and, the register being odd, offset
        // -5. The later write to either register of a pair wins.
        const int channel = (reg - 0x0A) / 2;
        offsets_[channel] = (reg & 1) == 0 ? value : -static_cast<int>(value);
    }
}

}  // namespace s120::sim
