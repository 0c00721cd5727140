/*
 * Compacts a buffer of lines in place, keeping one byte window of each.
 */
#include "image/crop_lines.h"

#include <cstring>

namespace s120 {

void CropLines(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t leftBytes,
               uint32_t windowBytes) {
    // Ascending order matters: while windowBytes <= lineBytes, no write reaches a later line's
    // window.
    for (uint32_t i = 0; i < lineCount; ++i) {
        std::memmove(lines + size_t{i} * windowBytes, lines + size_t{i} * lineBytes + leftBytes,
                     windowBytes);
    }
}

}  // namespace s120
