#include "pipeline/one_bit_conversion.h"

#include <algorithm>
#include <cstddef>

#include "pipeline/one_bit_conversion_internal.h"
#include "pipeline/vector_loops.h"

namespace s120 {

namespace {

// With a rising tone curve (or none) the dark samples are those below some value; then the
// packing needs no table, only a comparison. Returns that value (0 to 256), or -1 when the dark
// samples are not all below the light ones.
int DarkBelow(const uint8_t* tone) {
    auto dark = [&](uint32_t v) { return (tone ? tone[v] : v) < kOneBitThreshold; };
    uint32_t below = 0;
    while (below < 256 && dark(below))
        ++below;
    for (uint32_t v = below; v < 256; ++v) {
        if (dark(v))
            return -1;
    }
    return static_cast<int>(below);
}

}  // namespace

uint32_t ConvertToOneBit(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t outPixels,
                         const uint8_t* tone, VectorLevel level) {
    const uint32_t packed = std::min(outPixels, lineBytes) / 8;
    const VectorLoops& loops = LoopsFor(level);
    const int below = DarkBelow(tone);
    if (below >= 0) {
        const uint32_t limit = static_cast<uint32_t>(below);
        if (loops.packBelow) {
            loops.packBelow(lines, lineCount, lineBytes, packed, limit);
            return lineCount * packed;
        }
        for (uint32_t i = 0; i < lineCount; ++i) {
            PackGroupsBelow(lines + size_t{i} * lineBytes, lines + size_t{i} * packed, 0, packed,
                            limit);
        }
        return lineCount * packed;
    }
    if (loops.packToned) {
        loops.packToned(lines, lineCount, lineBytes, packed, tone);
        return lineCount * packed;
    }
    for (uint32_t i = 0; i < lineCount; ++i)
        PackGroups(lines + size_t{i} * lineBytes, lines + size_t{i} * packed, 0, packed, tone);
    return lineCount * packed;
}

}  // namespace s120
