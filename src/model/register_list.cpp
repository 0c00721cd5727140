/*
 * Keeps the full register numbers and the wire bytes in two parallel vectors: pair i has its
 * number in registers_[i], and its low byte and value in bytes_[2 * i] and bytes_[2 * i + 1].
 * Appends go through Add, which keeps the two in step. Lookups search the full numbers, because
 * 0x82 and 0x182 share a low byte.
 */
#include "model/register_list.h"

#include <algorithm>
#include <cassert>

namespace s120 {

RegisterList::RegisterList(std::span<const uint16_t> registers) {
    for (uint16_t reg : registers)
        Add(reg, 0);
}

RegisterList::RegisterList(std::initializer_list<std::pair<uint16_t, uint8_t>> pairs) {
    for (auto [reg, value] : pairs)
        Add(reg, value);
}

// A register added twice gets two pairs, and Set and Get then reach only the first.
void RegisterList::Add(uint16_t reg, uint8_t value) {
    registers_.push_back(reg);
    bytes_.push_back(static_cast<uint8_t>(reg & 0xFF));
    bytes_.push_back(value);
}

void RegisterList::AddLittleEndian(uint16_t first, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        Add(static_cast<uint16_t>(first + i), static_cast<uint8_t>(value >> (8 * i)));
    }
}

void RegisterList::Set(uint16_t reg, uint8_t value) {
    auto it = std::find(registers_.begin(), registers_.end(), reg);
    assert(it != registers_.end() && "register not in the list");
    // With assertions compiled out, an absent register leaves the list unchanged.
    if (it == registers_.end())
        return;
    bytes_[2 * static_cast<size_t>(it - registers_.begin()) + 1] = value;
}

void RegisterList::SetLittleEndian(uint16_t first, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        Set(static_cast<uint16_t>(first + i), static_cast<uint8_t>(value >> (8 * i)));
    }
}

bool RegisterList::Contains(uint16_t reg) const {
    return std::find(registers_.begin(), registers_.end(), reg) != registers_.end();
}

uint8_t RegisterList::Get(uint16_t reg) const {
    auto it = std::find(registers_.begin(), registers_.end(), reg);
    if (it == registers_.end())
        return 0;
    return bytes_[2 * static_cast<size_t>(it - registers_.begin()) + 1];
}

}  // namespace s120
