/*
 * Works out at construction how many steps a program issues and when it ends, then answers each
 * query from those limits without stepping through the motion. Clocks become steps through the
 * timeline, and steps become a position clamped to the bed, so queries may come in any order.
 * StopAt shortens the program for good.
 */
#include "sim/carriage_motion.h"

#include <algorithm>

#include "sim/bed_geometry.h"

namespace s120::sim {

bool HomeSensorActive(int64_t positionUnits, const MechanicalFaults& faults) {
    return !faults.homeSensorDead && positionUnits <= kHomeSensorUnits;
}

CarriageMotion::CarriageMotion(int64_t positionUnits)
    : start_(std::clamp<int64_t>(positionUnits, 0, kEndOfTravelUnits)) {}

CarriageMotion::CarriageMotion(const MotionCommand& command, int64_t startUnits,
                               MechanicalFaults faults)
    : kind_(command.kind),
      timeline_(command.program),
      start_(std::clamp<int64_t>(startUnits, 0, kEndOfTravelUnits)) {
    const int64_t step = command.unitsPerStep;
    const bool moves = command.energised && !faults.motorJammed;
    // A zero stride holds the carriage still while the sequencer keeps its step count and its
    // time.
    stride_ = moves ? command.direction * step : 0;
    endSteps_ = timeline_.steps();
    const bool homeAtStart = HomeSensorActive(start_, faults);

    if (kind_ == MotionKind::Move && command.direction < 0 && !faults.homeSensorDead) {
        if (homeAtStart) {
            endSteps_ = 0;
        } else if (stride_ != 0) {
            // Rounds up, so the last step ends in the zone: from unit 401 with 8 units per step,
            // (17 + 7) / 8 = 3 steps lead to 377, while 2 would stop at 385, outside 384.
            const uint64_t toZone =
                static_cast<uint64_t>((start_ - kHomeSensorUnits + step - 1) / step);
            endSteps_ = std::min(endSteps_, toZone);
        }
    } else if (kind_ == MotionKind::Seek) {
        if (!homeAtStart) {
            endSteps_ = 0;
        } else if (command.direction > 0 && stride_ != 0) {
            // The zone includes its border, hence the extra step: from 384 one step of 8 reaches
            // 392, and from 376 it takes two.
            const uint64_t toLeave = static_cast<uint64_t>((kHomeSensorUnits - start_) / step + 1);
            endSteps_ = std::min(endSteps_, toLeave);
        }
    }
    endTime_ = timeline_.TimeOfSteps(endSteps_);
}

uint64_t CarriageMotion::StepsDoneBy(uint64_t clocks) const {
    return std::min(timeline_.StepsDoneBy(clocks), endSteps_);
}

int64_t CarriageMotion::PositionAfter(uint64_t steps) const {
    steps = std::min(steps, endSteps_);
    const int64_t travelled = stride_ * static_cast<int64_t>(steps);
    return std::clamp<int64_t>(start_ + travelled, 0, kEndOfTravelUnits);
}

double CarriageMotion::SmoothPositionAt(uint64_t clocks) const {
    const uint64_t done = StepsDoneBy(clocks);
    const double here = static_cast<double>(PositionAfter(done));
    if (done >= endSteps_) {
        return here;
    }
    const uint64_t from = timeline_.TimeOfSteps(done);
    const uint64_t to = timeline_.TimeOfSteps(done + 1);
    const double fraction =
        to > from ? static_cast<double>(clocks - from) / static_cast<double>(to - from) : 0.0;
    return here + fraction * (static_cast<double>(PositionAfter(done + 1)) - here);
}

void CarriageMotion::StopAt(uint64_t clocks) {
    if (clocks >= endTime_) {
        return;
    }
    // Only completed steps count, so a step under way is dropped and the smooth position returns
    // to the last whole step. The end time is the stop itself, not the time of that step.
    endSteps_ = StepsDoneBy(clocks);
    endTime_ = clocks;
}

}  // namespace s120::sim
