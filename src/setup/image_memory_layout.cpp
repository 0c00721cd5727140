/*
 * Derives the image memory addresses from the pixel count by arithmetic alone.
 */
#include "setup/image_memory_layout.h"

namespace s120 {

ImageMemoryLayout ComputeImageMemoryLayout(uint16_t pixels) {
    const uint32_t w = pixels;
    // A multiple of 8, 10 to 17 above w: 5100 gives 5112.
    const uint32_t w8 = (w + 17) & ~7u;
    ImageMemoryLayout layout;
    layout.programmedPixels = w8;
    layout.lineStoreBase = (kReservedStartWord - 6 * w8) & ~0xFFFFu;
    layout.lineStore1 = layout.lineStoreBase + 2 * w8;
    layout.lineStore2 = layout.lineStore1 + 2 * w8;
    layout.endAddress = ((kReservedStartWord - 6 * w) & ~0xFFFFu) - 0x101;
    return layout;
}

}  // namespace s120
