// The sensor delivers its pixels in mirrored order, and for colour two of the three channels
// (byte positions 0 and 2 of every three-byte unit) both mirrored and 16 pixels out of step
// with the third. This step puts every line into reading order.
#pragma once

#include <cstdint>

namespace s120 {

// Processes `lineCount` raw lines of `lineBytes` bytes in place, line 0 first. The last 16
// units of each line take their bytes from the memory that follows the line (the next raw
// line, or for the last line the slack behind the block), so the buffer must hold 48 (colour)
// or 16 (grey) readable bytes past the end of the last line.
void MirrorAndShiftLines(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour);

// The same for lines of 16-bit samples (little-endian, kept whole): a colour pixel is three
// samples, and the mirror and the 16-pixel shift move whole samples and pixels, so the
// buffer must hold 96 (colour) or 32 (grey) readable bytes past the end of the last line.
void MirrorAndShiftLines16(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour);

}  // namespace s120
