/*
 * Stores the three memories as flat byte arrays and decodes start addresses into an area and a
 * word. Word and SetWord go through Read and Write, so they share the same wrap-around and the
 * same handling of areas that do not exist.
 */
#include "sim/scanner_memory.h"

#include <algorithm>

namespace s120::sim {

MemoryAddress DecodeMemoryAddress(uint32_t startRegisters) {
    // For example 0x800805 has bits 23 and 11 set, which gives area 2, word 5. The masks work
    // because both sizes are powers of two.
    if ((startRegisters & 0x800000u) == 0) {
        return {0, startRegisters & (kImageMemoryWords - 1)};
    }
    const uint8_t area = (startRegisters & 0x800u) != 0 ? 2 : 1;
    return {area, startRegisters & (kTableMemoryWords - 1)};
}

ScannerMemory::ScannerMemory() {
    for (uint8_t area = 0; area < kMemoryAreaCount; ++area) {
        // The size set here stays for good, since SetArea accepts only an equal size; the modulo
        // in Read and Write therefore never meets an empty area.
        areas_[area].assign(AreaBytes(area), 0);
    }
}

uint32_t ScannerMemory::AreaBytes(uint8_t area) {
    return 2 * (area == 0 ? kImageMemoryWords : kTableMemoryWords);
}

void ScannerMemory::Write(uint8_t area, uint32_t byteOffset, const uint8_t* data, uint32_t count) {
    if (area >= kMemoryAreaCount) {
        return;
    }
    std::vector<uint8_t>& bytes = areas_[area];
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    // Only the start needs the modulo; the loop then wraps by itself. Two bytes written at offset
    // 4095 of a table memory land at 4095 and 0.
    uint32_t at = byteOffset % size;
    for (uint32_t i = 0; i < count; ++i) {
        bytes[at] = data[i];
        at = at + 1 == size ? 0 : at + 1;
    }
}

void ScannerMemory::Read(uint8_t area, uint32_t byteOffset, uint8_t* data, uint32_t count) const {
    if (area >= kMemoryAreaCount) {
        // The caller's buffer is filled even here, so it does not keep old contents.
        std::fill(data, data + count, uint8_t{0});
        return;
    }
    const std::vector<uint8_t>& bytes = areas_[area];
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    uint32_t at = byteOffset % size;
    for (uint32_t i = 0; i < count; ++i) {
        data[i] = bytes[at];
        at = at + 1 == size ? 0 : at + 1;
    }
}

uint16_t ScannerMemory::Word(uint8_t area, uint32_t word) const {
    uint8_t bytes[2];
    // A word past the end wraps as well: word 2048 of a table memory is word 0.
    Read(area, word * 2, bytes, 2);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void ScannerMemory::SetWord(uint8_t area, uint32_t word, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    Write(area, word * 2, bytes, 2);
}

bool ScannerMemory::SetArea(uint8_t area, const std::vector<uint8_t>& bytes) {
    if (area >= kMemoryAreaCount || bytes.size() != AreaBytes(area)) {
        return false;
    }
    areas_[area] = bytes;
    return true;
}

}  // namespace s120::sim
