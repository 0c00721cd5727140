#include "device/scan_ramps.h"

#include "device/motor_arithmetic.h"
#include "device/motor_profile.h"

namespace s120 {

namespace {

constexpr float kAccelerationExponent = 0.1f;  // fast change first
constexpr float kDecelerationExponent = 3.0f;  // slow change first

}  // namespace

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
        BuildSpeedCurve(ramps.tables[0], firstLine, standingStart, fast, kAccelerationExponent);
    const std::optional<uint32_t> pad =
        AccelerationPad(low, static_cast<uint16_t>(linePeriod), ramps.accelerationSum);
    if (!pad) {
        ramps.status = kMotorTimingUnsupported;
        return ramps;
    }
    ramps.accelerationPad = static_cast<uint16_t>(*pad);
    low.SetLittleEndian(0xAE, ramps.accelerationPad, 2);

    BuildSpeedCurve(ramps.tables[1], low.Get(0xEF), fast, slow, kDecelerationExponent);
    BuildSpeedCurve(ramps.tables[2], profile[kThirdTableSteps], standingStart, fast,
                    kAccelerationExponent);
    BuildSpeedCurve(ramps.tables[3], profile[kFourthTableSteps], fast, slow, kDecelerationExponent);
    return ramps;
}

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
