#include "sim/register_file.h"

namespace s120::sim {

bool IsDeviceOwned(uint16_t address) {
    return address <= 0x1F;
}

RegisterFile::RegisterFile() {
    values_[kRegIdentity + 0] = 'S';
    values_[kRegIdentity + 1] = '1';
    values_[kRegIdentity + 2] = '2';
    values_[kRegIdentity + 3] = '0';
    values_[kRegButtons] = 0x07;
    values_[kRegStatus] = 0x10;
}

AppliedPair RegisterFile::Apply(uint8_t reg, uint8_t value) {
    if (reg == kRegBankSelect) {
        bank_ = value;
        values_[kRegBankSelect] = value;
        hostValues_[kRegBankSelect] = value;
        hostWritten_[kRegBankSelect] = true;
        return {true, kRegBankSelect, value};
    }
    if (bank_ >= kBankCount) {
        return {false, static_cast<uint16_t>(reg), value};
    }
    const uint16_t address = static_cast<uint16_t>(bank_ * 0x100 + reg);
    hostValues_[address] = value;
    hostWritten_[address] = true;
    if (!IsDeviceOwned(address)) {
        values_[address] = value;
    }
    if (address == kRegReadBackSelect) {
        select_ = value;
    }
    return {true, address, value};
}

uint8_t RegisterFile::ReadBack() const {
    if (bank_ >= kBankCount) {
        return 0;
    }
    return values_[bank_ * 0x100 + select_];
}

uint32_t RegisterFile::GetLittleEndian(uint16_t address, int count) const {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | values_.at(address + i);
    }
    return value;
}

}  // namespace s120::sim
