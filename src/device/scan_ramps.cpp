/*
 * Computes the four motor ramps of a scan and serializes them for image memory. BuildScanRamps
 * takes the first two lengths from the register list and the other two from the motor profile, and
 * writes the pad back into that list, so the list has to go to the scanner afterwards. Callers
 * must check status before using the tables, because an early return leaves some or all of them
 * zero.
 */
#include "device/scan_ramps.h"

#include "device/motor_arithmetic.h"
#include "device/motor_profile.h"

namespace s120 {

ScanRamps BuildScanRamps(const ScanSettings& s, RegisterList& low) {
    ScanRamps ramps;
    if (s.gTableChoice >= kMotorProfileRows) {
        ramps.status = kTransportLayout;
        return ramps;
    }
    const MotorProfileRow& profile = MotorProfile[s.gTableChoice];
    const uint32_t linePeriod = ComputeLinePeriod(low);
    const auto firstLine = static_cast<uint16_t>(low.Get(0xEC) | low.Get(0xED) << 8);
    const auto fast = static_cast<uint16_t>(s.motorStepTime);
    const auto slow = static_cast<uint16_t>(s.accStartStepTime);
    const auto standingStart = static_cast<uint16_t>(2 * s.accStartStepTime);

    ramps.accelerationSum =
        BuildSpeedCurve(ramps.tables[0], firstLine, standingStart, fast, kScanAccelerationExponent);
    // The scan itself may wait longer or shorter before its first step (setup/scan_feed.h).
    if (s.standingDelta != 0 && firstLine >= 4) {
        // The sum moves with the first entry, since the pad below is computed from it: an entry of
        // 2000 with a delta of -500 becomes 1500 and the sum drops by 500. A wait outside 1 to
        // 0xFFFF leaves both as built.
        const int32_t wait = int32_t{ramps.tables[0][0]} + s.standingDelta;
        if (wait >= 1 && wait <= 0xFFFF) {
            ramps.tables[0][0] = static_cast<uint16_t>(wait);
            ramps.accelerationSum = static_cast<uint32_t>(
                static_cast<int64_t>(ramps.accelerationSum) + s.standingDelta);
        }
    }
    const std::optional<uint32_t> pad =
        AccelerationPad(low, static_cast<uint16_t>(linePeriod), ramps.accelerationSum);
    if (!pad) {
        ramps.status = kMotorTimingUnsupported;
        return ramps;
    }
    ramps.accelerationPad = static_cast<uint16_t>(*pad);
    low.SetLittleEndian(0xAE, ramps.accelerationPad, 2);

    BuildSpeedCurve(ramps.tables[1], low.Get(0xEF), fast, slow, kScanDecelerationExponent);
    BuildSpeedCurve(ramps.tables[2], profile[kThirdTableSteps], standingStart, fast,
                    kScanAccelerationExponent);
    BuildSpeedCurve(ramps.tables[3], profile[kFourthTableSteps], fast, slow,
                    kScanDecelerationExponent);
    return ramps;
}

// Table n starts at byte n × 1024, and an entry of 0x1234 becomes 0x34, 0x12.
std::array<uint8_t, kScanRampBytes> ScanRampBytes(const ScanRamps& ramps) {
    std::array<uint8_t, kScanRampBytes> bytes{};
    size_t at = 0;
    for (const auto& table : ramps.tables) {
        for (uint16_t entry : table) {
            bytes[at++] = static_cast<uint8_t>(entry);
            bytes[at++] = static_cast<uint8_t>(entry >> 8);
        }
    }
    return bytes;
}

}  // namespace s120
