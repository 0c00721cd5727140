// The motor profiles: per profile the entry counts of the carriage and scan ramps.
#pragma once

#include <array>
#include <cstdint>

namespace s120 {

// Columns of a profile row.
enum MotorProfileColumn : uint8_t {
    kMoveAccelerationSteps = 0,  // fast-move acceleration table entries
    kMoveDecelerationSteps = 1,  // fast-move deceleration table entries
    kFirstLine = 2,              // scan acceleration table entries; also the minimum feed
    kScanDecelerationSteps = 3,  // scan deceleration table entries
    kThirdTableSteps = 4,
    kFourthTableSteps = 5,
};

using MotorProfileRow = std::array<uint16_t, 8>;

inline constexpr size_t kMotorProfileRows = 9;
// Row 8 is the stationary profile: every ramp a single step.
inline constexpr std::array<MotorProfileRow, kMotorProfileRows> MotorProfile = {{
    {70, 20, 70, 20, 70, 20, 70, 20},
    {70, 20, 70, 20, 70, 20, 70, 20},
    {70, 20, 70, 20, 70, 20, 70, 20},
    {70, 20, 70, 20, 70, 20, 70, 20},
    {70, 20, 70, 20, 70, 20, 70, 20},
    {70, 20, 70, 20, 70, 20, 70, 20},
    {70, 20, 70, 20, 70, 20, 70, 20},
    {70, 20, 70, 20, 70, 20, 70, 20},
    {1, 1, 1, 1, 1, 1, 1, 1},
}};

}  // namespace s120
