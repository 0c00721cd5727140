// A register list: (register, value) byte pairs, applied by the controller in order.
// Registers of banks 1 and 2 are named 0x1NN and 0x2NN here; only the low byte goes on the
// wire, in the bank that register 0x5F selects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace s120 {

class RegisterList {
  public:
    RegisterList() = default;
    // A list of the given registers, each with value 0.
    explicit RegisterList(std::span<const uint16_t> registers);
    RegisterList(std::initializer_list<std::pair<uint16_t, uint8_t>> pairs);

    void Add(uint16_t reg, uint8_t value);
    // Adds `count` consecutive registers from `first`, least significant byte first.
    void AddLittleEndian(uint16_t first, uint32_t value, int count = 4);

    // Sets the value of the pair that holds `reg`; the pair must exist.
    void Set(uint16_t reg, uint8_t value);
    // Sets `count` consecutive registers from `first`, least significant byte first.
    void SetLittleEndian(uint16_t first, uint32_t value, int count = 4);
    bool Contains(uint16_t reg) const;
    // Value of the pair that holds `reg`; 0 when there is none.
    uint8_t Get(uint16_t reg) const;

    // The wire form: pairs of (low 8 bits of the register, value).
    std::span<const uint8_t> bytes() const { return bytes_; }
    size_t pairCount() const { return bytes_.size() / 2; }
    bool empty() const { return bytes_.empty(); }
    uint16_t registerAt(size_t pair) const { return registers_[pair]; }

  private:
    std::vector<uint16_t> registers_;  // full register numbers, parallel to the pairs
    std::vector<uint8_t> bytes_;
};

}  // namespace s120
