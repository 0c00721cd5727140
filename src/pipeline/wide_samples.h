// 16-bit samples in the byte lines of the pipeline: the scanner sends them little-endian, and
// every stage after the shading keeps them so. Each stage treats such a sample as one value of
// its own channel: a colour pixel is three samples (red, green, blue), a grey pixel one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace s120 {

// Whether pixels of `bytesPerPixel` bytes hold 16-bit samples (6 colour, 2 grey).
constexpr bool HoldsWideSamples(uint32_t bytesPerPixel) {
    return bytesPerPixel == 6 || bytesPerPixel == 2;
}

// Sample k of a line (as a plain 16-bit load on little-endian processors, so that loops over
// samples vectorise).
inline uint32_t LoadSample(const uint8_t* line, size_t k) {
    uint16_t v;
    std::memcpy(&v, line + 2 * k, 2);
    if constexpr (std::endian::native != std::endian::little)
        v = static_cast<uint16_t>((v >> 8) | (v << 8));
    return v;
}

// Stores the low 16 bits of v as sample k.
inline void StoreSample(uint8_t* line, size_t k, uint32_t v) {
    uint16_t s = static_cast<uint16_t>(v);
    if constexpr (std::endian::native != std::endian::little)
        s = static_cast<uint16_t>((s >> 8) | (s << 8));
    std::memcpy(line + 2 * k, &s, 2);
}

}  // namespace s120
