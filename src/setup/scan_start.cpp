/*
 * Converts the window's top to 600-dpi lines and returns as the move whatever lies beyond the
 * point the first feed reaches, margin included.
 */
#include "setup/scan_start.h"

#include <cstddef>

#include "device/motor_profile.h"

namespace s120 {

PreMovePlan PlanPreMove(uint16_t hwYRes, uint16_t hwTop, uint32_t originLines,
                        uint32_t carriagePosition, uint8_t stepType) {
    PreMovePlan plan;
    plan.profileRow = hwYRes <= 300 ? 2 : 0;
    // The start is divided by this resolution, so zero returns a plan without a move.
    if (hwYRes == 0)
        return plan;
    const uint32_t firstLine =
        MotorProfile[plan.profileRow][kFirstLine] / (stepType != 0 ? stepType : 1u);
    const uint32_t start = uint32_t{hwTop} * 600u / hwYRes + originLines;
    const uint32_t reach = carriagePosition + firstLine + kPreMoveMargin;
    if (start > reach && hwYRes > 200) {
        plan.move = true;
        plan.fullSpeedSteps = start - reach;
    }
    return plan;
}

}  // namespace s120
