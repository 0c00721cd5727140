// The memory-timing sweep: the walking-bit test at every setting of register 0x79 from 0x00 to
// 0xA0, the choice of a setting well inside the run of passes, and the confirming test.
#pragma once

#include <cstdint>
#include <span>

#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

inline constexpr uint32_t kTimingSettings = 11;  // 0x00, 0x10, ..., 0xA0
inline constexpr uint8_t kTimingStep = 0x10;

struct TimingChoice {
    uint8_t memoryTiming = 0;
    bool completed = false;  // false: a transfer error cut the sweep short
};

// The setting from the test results at 0x00, 0x10, ... in order (0 passed, 9 failed; any
// other result ends the sweep there and keeps that setting). The first of 0x00-0x90 at which a
// run of passes has reached half the longest run, rounded up; 0x90 when none has.
TimingChoice ChooseMemoryTiming(std::span<const TransportResult> results);

// Runs the sweep, sets MemoryTiming to its choice and runs the confirming test (moving on by
// 0x10 at most twice while it finds damaged data). Returns the confirming test's result.
TransportResult SweepMemoryTiming(const DeviceLink& device);

}  // namespace s120
