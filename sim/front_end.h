// The analogue front end between the sensor and the converter. The host reaches its registers
// through the controller: while bank-0 register 0x9A has bit 0 set, a write to bank-0
// registers 0x00-0x0F goes to the front end's register of that number (and not to the
// controller).
//
// Each colour has one black-level offset: a write of v to register 0x0A (red), 0x0C (green) or
// 0x0E (blue) sets it to +v, a write to the odd register after it (0x0B, 0x0D, 0x0F) to -v.
// One code moves the dark level by 0.1 of an 8-bit level. The other registers (0x00, 0x02, the
// channel gains 0x04-0x08) are kept but change nothing in the model.
#pragma once

#include <array>
#include <cstdint>

#include "sim/register_file.h"

namespace s120::sim {

class AnalogFrontEnd {
  public:
    static constexpr float kLevelsPerCode = 0.1f;

    // Whether a host write of bank-0 register `address` goes to the front end.
    static bool Takes(const RegisterFile& registers, uint16_t address);
    void Write(uint8_t reg, uint8_t value);
    // Signed offset code of a channel (0 red, 1 green, 2 blue).
    int Offset(int channel) const { return offsets_[channel]; }
    uint8_t Register(uint8_t reg) const { return registers_[reg & 0x0F]; }
    const std::array<uint8_t, 16>& registers() const { return registers_; }
    void Restore(const std::array<uint8_t, 16>& registers, const std::array<int, 3>& offsets) {
        registers_ = registers;
        offsets_ = offsets;
    }

  private:
    std::array<uint8_t, 16> registers_{};
    std::array<int, 3> offsets_{};
};

}  // namespace s120::sim
