// Byte order of 16-bit samples: the driver delivers them little-endian; PNM, PNG and PDF store
// them big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace s120client {

// Copies `bytes` bytes of 16-bit little-endian samples to `out` as big-endian samples.
inline void LittleToBigEndian16(const uint8_t* in, uint8_t* out, size_t bytes) {
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        out[i] = in[i + 1];
        out[i + 1] = in[i];
    }
}

// Copies little-endian 16-bit samples into host-order samples.
inline void LittleEndianToHost16(const uint8_t* in, uint16_t* out, size_t samples) {
    for (size_t i = 0; i < samples; ++i)
        out[i] = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
}

}  // namespace s120client
