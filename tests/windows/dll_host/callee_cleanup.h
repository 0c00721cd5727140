// Calls a function with 32-bit arguments pushed right to left, as a C caller does, and
// reports how many bytes of them the function removed itself: 4 per argument under the
// standard calling convention, none under the caller-cleans one.
#pragma once

#include <cstdint>

namespace s120::host {

struct MeasuredCall {
    int32_t result;
    uint32_t bytesRemoved;
};

MeasuredCall CallMeasuringCleanup(void* function, const uint32_t* arguments, uint32_t count);

}  // namespace s120::host
