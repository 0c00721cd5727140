// The sensor delivers its pixels in mirrored order, and for colour two of the three channels
// (byte positions 0 and 2 of every three-byte unit) both mirrored and 16 pixels out of step
// with the third. This step puts every line into reading order.
#pragma once

#include <cstdint>

#include "pipeline/cpu_features.h"

namespace s120 {

// Processes `lineCount` raw lines of `lineBytes` bytes in place, line 0 first. The last 16
// units of each line take their samples from the memory that follows the line (the next raw
// line, or for the last line the slack behind the block), so the buffer must hold 48 (colour)
// or 16 (grey) readable bytes past the end of the last line, twice that for 16-bit samples.
// `bytesPerSample` 1 moves bytes, 2 whole little-endian samples.
void MirrorAndShiftLines(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                         uint32_t bytesPerSample = 1, VectorLevel level = CpuVectorLevel());

// The same for one raw line, written elsewhere: the window of `windowBytes` bytes from
// `firstByte` on (whole pixels) of the line as MirrorAndShiftLines would leave it goes to
// `out`. The line needs the same readable bytes behind it, `out` must not overlap them or the
// line. The raw line itself may be left mirrored or as it was (the vector loops read it only).
void MirrorAndShiftWindow(uint8_t* line, uint32_t lineBytes, bool colour, uint32_t bytesPerSample,
                          uint32_t firstByte, uint32_t windowBytes, uint8_t* out,
                          VectorLevel level = CpuVectorLevel());

}  // namespace s120
