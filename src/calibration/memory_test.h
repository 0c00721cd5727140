// The scanner memory test: a walking-bit pattern through image memory (its timed read also
// classifies the bus), and in the confirming mode random data through both table memories.
#pragma once

#include <cstdint>

#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

enum class MemoryTestMode : uint8_t {
    Confirming = 1,   // walking bits, then 1536 random bytes in table memories 1 and 2
    WalkingBits = 2,  // walking bits in image memory only
};

inline constexpr uint32_t kSlowBusRate = 850;   // kB/s
inline constexpr uint32_t kFastBusRate = 8192;  // kB/s
inline constexpr uint32_t kRandomTestBytes = 1536;

// The bus class from a timed read of `bytes` that took `elapsedMs` (0 counts as 1): the fast
// class above 1200 kB/s.
uint32_t TransferRateClass(uint32_t bytes, uint32_t elapsedMs);

// Tests at the context's MemoryTiming; sets TransferRate. 0 when the memory passed, 9 when data
// read back differed, 8 when the buffers cannot be had, else the transfer's error.
TransportResult MemoryTest(const DeviceLink& device, MemoryTestMode mode, uint32_t sizeKiB);

}  // namespace s120
