// The carriage move that StartScan makes before it configures the scan: at vertical
// resolutions above 200 dpi a fast move brings the carriage close to the scan start, so that
// the scan's own feed stays short.
#pragma once

#include <cstdint>

namespace s120 {

// Lines beyond the carriage's position plus the scan's first feed below which no fast move
// is made.
inline constexpr uint32_t kPreMoveMargin = 302;

struct PreMovePlan {
    uint8_t profileRow = 0;  // motor profile row whose first feed the distance allows for
    bool move = false;       // whether to move before the configuration
    uint32_t fullSpeedSteps = 0;
};

// From the scan's vertical resolution and top (scanner lines), the distance from home to the
// document origin and the carriage's distance from home (600-dpi lines and full steps), and
// the step type the scan's motor will run at. The scan's own first feed after such a move is
// the profile's first-line count in motor steps, which at step type 2 (half steps) covers
// only half as many full steps; the move makes up the rest, so that the scan starts where the
// window does.
PreMovePlan PlanPreMove(uint16_t hwYRes, uint16_t hwTop, uint32_t originLines,
                        uint32_t carriagePosition, uint8_t stepType);

}  // namespace s120
