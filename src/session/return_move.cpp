/*
 * Sizes the move home from the distance scanned, scaled to 600 lines per inch, plus the steps the
 * scan took to slow down.
 */
#include "session/return_move.h"

#include <cstddef>

#include "device/motor_profile.h"

namespace s120 {

CarriageMove ReturnMove(const ScanSettings& settings) {
    const uint32_t stepType = settings.stepType != 0 ? settings.stepType : 1u;
    const uint32_t row = settings.gTableChoice < kMotorProfileRows ? settings.gTableChoice : 0u;
    const uint32_t deceleration = MotorProfile[row][kScanDecelerationSteps];
    uint32_t lines = 0;
    if (settings.hwYRes != 0)
        lines = (uint32_t{settings.hwTop} + settings.hwLines) * 600u / settings.hwYRes;
    const uint32_t d = lines + deceleration / stepType + 270;
    // Below 350 the run is a fixed 10; from there on 350 comes off. 3500 lines at 300 dpi scale to
    // 7000, so with no deceleration steps d is 7270 and fullSpeed 6920.
    const uint32_t fullSpeed = (d <= 200 || d - 200 < 150) ? 10u : d - 350u;

    CarriageMove move;
    move.forward = false;
    move.startPeriod = 4800;
    move.topPeriod = 530;
    move.accelSteps = 120;
    move.decelSteps = 180;
    move.fullSpeedSteps = fullSpeed + 80;
    move.stepType = 1;
    move.wait = false;
    return move;
}

}  // namespace s120
