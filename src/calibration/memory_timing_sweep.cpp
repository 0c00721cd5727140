/*
 * Finds a memory timing by testing the settings in ascending order, choosing one inside the
 * longest stretch of passes, and confirming it with a larger test. The sweep works through the
 * context's MemoryTiming, which MemoryTest writes to the scanner, so the last value tried stays in
 * force.
 */
#include "calibration/memory_timing_sweep.h"

#include <algorithm>
#include <array>
#include <vector>

#include "calibration/memory_test.h"
#include "device/device_link.h"

namespace s120 {

namespace {

constexpr uint32_t kSweepTestKiB = 10;
constexpr uint32_t kConfirmTestKiB = 100;
constexpr uint32_t kConfirmRetries = 2;
// Only 0x00-0x90 are candidates: a run that reaches its threshold only at 0xA0 is not taken.
constexpr uint32_t kCandidates = 10;

uint8_t TimingAt(uint32_t i) {
    return static_cast<uint8_t>(i * kTimingStep);
}

}  // namespace

TimingChoice ChooseMemoryTiming(std::span<const TransportResult> results) {
    std::array<uint32_t, kTimingSettings> run{};
    uint32_t current = 0;
    uint32_t longest = 0;
    const size_t count = std::min<size_t>(results.size(), kTimingSettings);
    for (size_t i = 0; i < count; ++i) {
        // Anything but a pass or a mismatch is a transfer or buffer error and says nothing about
        // the timing, so the choice ends at that setting.
        if (results[i] != kTransportOk && results[i] != kTransportMismatch)
            return {TimingAt(static_cast<uint32_t>(i)), false};
        // Counts the passes in a row ending at this setting; a mismatch starts again from 0.
        current = results[i] == kTransportOk ? current + 1 : 0;
        run[i] = current;
        longest = std::max(longest, current);
    }
    // Keeps the threshold at 1 or more. With no passes it would be 0, and setting 0 would win
    // although it failed.
    if (longest < 2)
        longest = 1;
    // Aims for the middle of the stretch: passes at settings 3 to 8 give runs 1 to 6 and threshold
    // 3, so setting 5 is taken.
    const uint32_t threshold = (longest + 1) / 2;
    for (uint32_t i = 0; i < kCandidates; ++i) {
        if (run[i] >= threshold)
            return {TimingAt(i), true};
    }
    return {TimingAt(kCandidates - 1), true};
}

TransportResult SweepMemoryTiming(const DeviceLink& device) {
    ScannerContext& context = device.context;
    std::vector<TransportResult> results;
    for (uint32_t i = 0; i < kTimingSettings; ++i) {
        context.MemoryTiming = TimingAt(i);
        const TransportResult r = MemoryTest(device, MemoryTestMode::WalkingBits, kSweepTestKiB);
        results.push_back(r);
        if (r != kTransportOk && r != kTransportMismatch)
            break;
    }
    context.MemoryTiming = ChooseMemoryTiming(results).memoryTiming;

    TransportResult r = MemoryTest(device, MemoryTestMode::Confirming, kConfirmTestKiB);
    // Only a mismatch is worth a slower retry at the next step; other errors end the loop at once.
    for (uint32_t retry = 0; retry < kConfirmRetries && r == kTransportMismatch; ++retry) {
        context.MemoryTiming = static_cast<uint8_t>(context.MemoryTiming + kTimingStep);
        r = MemoryTest(device, MemoryTestMode::Confirming, kConfirmTestKiB);
    }
    return r;
}

}  // namespace s120
