// The scanner's mechanics in numbers: where the carriage can be, where the home sensor sees
// it, and what lies under the sensor along the bed.
//
// Positions along the bed count eighths of a full motor step from the home end stop; a full
// step moves the carriage 1/600 inch, so one unit is 1/4800 inch. The carriage position is
// where the sensor's middle (red) row looks at the bed.
//
//   0                 the home end stop: the carriage cannot move behind it
//   0 .. 48 steps     the home sensor is active (register 0x00 bit 4)
//   -60 .. 200 steps  the white calibration strip, under the glass frame
//   200 .. 246 steps  the dark frame between the strip and the glass
//   246 steps         the document origin: the top edge of the glass
//   246 + 7020 steps  the far edge of the glass (3510/300 inch of bed)
//   7326 steps        the far end of travel: the carriage stalls there
#pragma once

#include <cstdint>

namespace s120::sim {

inline constexpr int64_t kUnitsPerFullStep = 8;
inline constexpr int64_t kFullStepsPerInch = 600;
inline constexpr int64_t kUnitsPerInch = kUnitsPerFullStep * kFullStepsPerInch;

inline constexpr int64_t kHomeSensorFullSteps = 48;
inline constexpr int64_t kOriginFullSteps = 246;
inline constexpr int64_t kBedLengthFullSteps = 7020;
inline constexpr int64_t kEndOfTravelFullSteps = kOriginFullSteps + kBedLengthFullSteps + 60;
inline constexpr int64_t kStripStartFullSteps = -60;
inline constexpr int64_t kStripEndFullSteps = 200;

inline constexpr int64_t kHomeSensorUnits = kHomeSensorFullSteps * kUnitsPerFullStep;
inline constexpr int64_t kEndOfTravelUnits = kEndOfTravelFullSteps * kUnitsPerFullStep;

// Across the bed: the glass is 2552/300 inch wide, from x = 0 at the sensor's first document
// pixel. The strip reaches a little beyond the glass on both sides.
inline constexpr double kGlassWidthInches = 2552.0 / 300.0;
inline constexpr double kStripLeftInches = -0.25;
inline constexpr double kStripRightInches = kGlassWidthInches + 0.25;

inline constexpr double FullStepsToInches(double steps) {
    return steps / static_cast<double>(kFullStepsPerInch);
}
inline constexpr double UnitsToInches(double units) {
    return units / static_cast<double>(kUnitsPerInch);
}

}  // namespace s120::sim
