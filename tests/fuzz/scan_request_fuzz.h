// One fuzz input through the whole scan set-up computation: the request's checks, the scan
// register lists, the motor values and the scan ramps, for the scan and its shading passes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace s120::fuzz {

// Aborts when an accepted request leads to a computation that breaks its own limits.
// Returns whether the request was accepted.
bool RunScanRequest(const uint8_t* data, size_t size);

}  // namespace s120::fuzz
