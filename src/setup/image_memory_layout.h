// Where a scan's data live in the scanner's image memory (addresses count 16-bit words): the
// image ring from word 0, three line stores below the reserved top slots, and the motor
// tables in the last slot.
#pragma once

#include <cstdint>

namespace s120 {

inline constexpr uint32_t kMemorySlotWords = 16384;
inline constexpr uint8_t kImageTopSlot = 59;    // slots 59-63 are reserved
inline constexpr uint8_t kMotorTableSlot = 63;  // motor tables in its top 4096 words
inline constexpr uint32_t kReservedStartWord = kImageTopSlot * kMemorySlotWords;

struct ImageMemoryLayout {
    uint32_t programmedPixels = 0;  // W8: the line length the controller is programmed with
    uint32_t lineStoreBase = 0;     // A0: first of three line stores of 2 x W8 words each
    uint32_t lineStore1 = 0;        // A1
    uint32_t lineStore2 = 0;        // A2
    uint32_t endAddress = 0;        // last word of the image ring
};

// The layout for `pixels` raw pixels per line. Six words per pixel always fit below the
// reserved slots for a 16-bit pixel count, so no address here is negative.
ImageMemoryLayout ComputeImageMemoryLayout(uint16_t pixels);

}  // namespace s120
