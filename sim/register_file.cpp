/*
 * Holds two views of the registers: what a read returns and what the host last wrote, with a flag
 * for registers it has written. Apply latches the bank and the read-back select that later Apply
 * and ReadBack calls work through, so the order of pairs matters. Image and Restore carry all of
 * this state in one fixed layout.
 */
#include "sim/register_file.h"

#include <algorithm>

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
    // Tested before the bank is looked at, so a host that has selected a bank that does not exist
    // can still get back to a real one.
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
    // Bank 1 with register 0xF6 gives 0x1F6. The bank is below 3 here, so the address stays inside
    // the arrays.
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
    // Goes from the highest register down, so the lowest ends up in the low byte: 0x34 followed by
    // 0x12 gives 0x1234.
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | values_.at(address + i);
    }
    return value;
}

std::vector<uint8_t> RegisterFile::Image() const {
    std::vector<uint8_t> image(values_.begin(), values_.end());
    image.insert(image.end(), hostValues_.begin(), hostValues_.end());
    for (bool written : hostWritten_) {
        image.push_back(written ? 1 : 0);
    }
    image.push_back(bank_);
    image.push_back(select_);
    return image;
}

bool RegisterFile::Restore(const std::vector<uint8_t>& image) {
    // Checked before anything is copied, so a rejected image leaves the registers as they were.
    // The size is 3 × 768 + 2 = 2306 bytes.
    if (image.size() != 3 * kRegisterCount + 2) {
        return false;
    }
    std::copy_n(image.begin(), kRegisterCount, values_.begin());
    std::copy_n(image.begin() + kRegisterCount, kRegisterCount, hostValues_.begin());
    for (uint16_t i = 0; i < kRegisterCount; ++i) {
        hostWritten_[i] = image[2 * kRegisterCount + i] != 0;
    }
    bank_ = image[3 * kRegisterCount];
    select_ = image[3 * kRegisterCount + 1];
    return true;
}

}  // namespace s120::sim
