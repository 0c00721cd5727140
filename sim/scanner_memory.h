// The scanner's three memories, addressed in 16-bit words: area 0 the image memory
// (1 048 576 words), areas 1 and 2 the table memories (2048 words each). Words are held low
// byte first, as they travel over the bulk pipes. Contents live as long as the object.
#pragma once

#include <cstdint>
#include <vector>

namespace s120::sim {

inline constexpr uint32_t kImageMemoryWords = 1u << 20;
inline constexpr uint32_t kTableMemoryWords = 2048;
inline constexpr uint8_t kMemoryAreaCount = 3;

struct MemoryAddress {
    uint8_t area = 0;
    uint32_t word = 0;
};

// Decodes the 24-bit start address of registers 0xA0-0xA2 (0xA0 least significant). Bit 23
// (bit 7 of 0xA2) picks a table memory, and then bit 11 (bit 3 of 0xA1) picks area 2 over
// area 1; the word address is the low 11 bits there, the low 20 bits in the image memory.
MemoryAddress DecodeMemoryAddress(uint32_t startRegisters);

class ScannerMemory {
  public:
    ScannerMemory();

    // Size of an area in bytes (an area that does not exist counts as the image memory).
    static uint32_t AreaBytes(uint8_t area);

    // Byte-wise access from a byte offset within the area; a transfer that runs past the end
    // of the area continues at its start. An area that does not exist reads as zero and
    // ignores writes.
    void Write(uint8_t area, uint32_t byteOffset, const uint8_t* data, uint32_t count);
    void Read(uint8_t area, uint32_t byteOffset, uint8_t* data, uint32_t count) const;

    uint16_t Word(uint8_t area, uint32_t word) const;
    void SetWord(uint8_t area, uint32_t word, uint16_t value);

    // A whole area as bytes, and its replacement (false when the size is not the area's).
    const std::vector<uint8_t>& Area(uint8_t area) const { return areas_[area]; }
    bool SetArea(uint8_t area, const std::vector<uint8_t>& bytes);

  private:
    std::vector<uint8_t> areas_[kMemoryAreaCount];
};

}  // namespace s120::sim
