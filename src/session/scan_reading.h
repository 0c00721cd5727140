// ReadScan's work: the finished image as one byte stream, made block by block from the ring.
#pragma once

#include <cstdint>

#include "session/scan_links.h"

namespace s120 {

// Copies `byteCount` bytes of the finished image to `buffer`; 1, or 0 with DriverStatus 157
// when no block came (or `buffer` is null for a non-zero count).
int32_t ReadFinishedImage(const ScanLinks& scan, uint8_t* buffer, uint32_t byteCount);

}  // namespace s120
