// Cuts the caller's window out of every raw line and packs the cut lines at the start of the
// block.
#pragma once

#include <cstdint>

namespace s120 {

// Moves `windowBytes` bytes from offset i × lineBytes + leftBytes to offset i × windowBytes for
// every line i; the result is `lineCount` lines of `windowBytes` bytes.
void CropLines(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t leftBytes,
               uint32_t windowBytes);

}  // namespace s120
