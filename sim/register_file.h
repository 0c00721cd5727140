// The controller's three register banks of 256 registers, addressed 0x000-0x2FF (bank × 0x100 +
// register), with the bank select and the read-back select that the register-list and
// register-read requests work through.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace s120::sim {

inline constexpr uint16_t kRegBankSelect = 0x5F;      // always the bank select, in every bank
inline constexpr uint16_t kRegReadBackSelect = 0x8B;  // bank 0: register that request 0x07 returns
inline constexpr uint16_t kRegStatus = 0x00;
inline constexpr uint16_t kRegMotorStatus = 0x01;  // bits 0-4 non-zero while the motor runs
inline constexpr uint16_t kRegButtons = 0x02;      // bits 0-2 the buttons, low while pressed
inline constexpr uint16_t kRegIdentity = 0x1C;     // 0x1C-0x1F hold "S120"
inline constexpr uint16_t kRegMemoryTiming = 0x79;
inline constexpr uint16_t kRegStart = 0xF4;  // 1 starts a move or scan, 0 stops it

inline constexpr uint16_t kBankCount = 3;
inline constexpr uint16_t kRegisterCount = kBankCount * 0x100;

// Registers whose value the device owns (status and identity, bank-0 0x00-0x1F): a host write
// is kept as the host's value but does not change what a read returns.
bool IsDeviceOwned(uint16_t address);

// What one register pair did.
struct AppliedPair {
    bool applied = false;  // false when the selected bank does not exist
    uint16_t address = 0;  // bank × 0x100 + register
    uint8_t value = 0;
};

class RegisterFile {
  public:
    // Power-on contents: all zero except the identity "S120", the buttons all up (bits 0-2 of
    // 0x02 set) and the carriage at the home sensor (bit 4 of 0x00).
    RegisterFile();

    // Applies one (register, value) pair as the host sends it in a register list.
    AppliedPair Apply(uint8_t reg, uint8_t value);
    // The value request 0x07 returns: the register the read-back select names, from the
    // selected bank (0 when the selected bank does not exist).
    uint8_t ReadBack() const;

    uint8_t selectedBank() const { return bank_; }
    uint8_t readBackSelect() const { return select_; }

    // Device view: what a read returns.
    uint8_t Get(uint16_t address) const { return values_.at(address); }
    // Device side: sets what a read returns (status registers, or any register for tests).
    void Set(uint16_t address, uint8_t value) { values_.at(address) = value; }
    // The last value the host wrote to the register (0 when never written).
    uint8_t HostValue(uint16_t address) const { return hostValues_.at(address); }
    bool HostWrote(uint16_t address) const { return hostWritten_.at(address); }
    // Little-endian value of `count` (1-4) consecutive registers of the device view.
    uint32_t GetLittleEndian(uint16_t address, int count) const;

    // Everything the file holds, as bytes (for the state file), and back; false when the
    // bytes are not such an image.
    std::vector<uint8_t> Image() const;
    bool Restore(const std::vector<uint8_t>& image);

  private:
    std::array<uint8_t, kRegisterCount> values_{};
    std::array<uint8_t, kRegisterCount> hostValues_{};
    std::array<bool, kRegisterCount> hostWritten_{};
    uint8_t bank_ = 0;
    uint8_t select_ = 0;
};

}  // namespace s120::sim
