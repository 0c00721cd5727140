// What one page of image data looks like: the geometry and sample layout of the lines that the
// driver's ReadScan delivers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace s120client {

// Lines as the driver delivers them: no padding between lines; colour as red, green, blue per
// pixel; 16-bit samples little-endian; one-bit lines packed most significant bit first with 1
// for dark.
struct PageFormat {
    uint32_t width = 0;   // pixels per line
    uint32_t height = 0;  // lines
    uint8_t channels = 1;
    uint8_t bitsPerSample = 8;  // 1, 8 or 16; 1 only with one channel
    uint16_t xDpi = 300;
    uint16_t yDpi = 300;

    size_t BytesPerLine() const {
        if (bitsPerSample == 1)
            return (static_cast<size_t>(width) + 7) / 8;
        return static_cast<size_t>(width) * channels * (bitsPerSample / 8);
    }
};

}  // namespace s120client
