// Sizes of the raw blocks a scan is read in, fixed for the scan by its raw line length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace s120 {

inline constexpr uint32_t kBlockTargetBytes = 0x80000;

// About 512 KB of raw lines: between 6 and 1200 lines, a multiple of 16 where there are 16 or
// more.
inline uint32_t LinesPerBlock(uint32_t rawLineBytes) {
    if (rawLineBytes == 0)
        return 0;
    uint32_t lines = kBlockTargetBytes / rawLineBytes;
    lines = lines < 6 ? 6 : lines > 1200 ? 1200 : lines;
    return lines >= 16 ? lines / 16 * 16 : lines;
}

inline size_t BlockBytes(uint32_t rawLineBytes) {
    return size_t{LinesPerBlock(rawLineBytes)} * rawLineBytes;
}

// The block buffer: the block and the slack that the pixel chain may read past its last line
// (the channel shift up to 48 bytes, the scaling up to one line).
inline size_t BlockBufferBytes(uint32_t rawLineBytes) {
    return BlockBytes(rawLineBytes) + 2 * size_t{rawLineBytes} + 16;
}

}  // namespace s120
