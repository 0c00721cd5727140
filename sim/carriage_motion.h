// One program of the step sequencer on the carriage: how many steps the sequencer issues,
// when it ends, and where the carriage is at any moment of it.
//
// - Steps toward the home stop stall there, steps away from it stall at the far end of
//   travel: the sequencer goes on stepping, the carriage does not move.
// - A move toward home ends as soon as a step has brought the carriage into the home sensor's
//   zone (at once, without its ramp-down, when the sensor is active at the start).
// - A seek steps only while the home sensor is active: toward home it goes on to the end stop
//   and stalls there for its remaining steps; away from home it ends with the step that leaves
//   the zone; with the sensor inactive at the start it makes no step.
// - With the motor not energised, or jammed, the carriage stays where it is.
// Time counts controller clocks from the start of the program.
#pragma once

#include <cstdint>

#include "sim/motor_program.h"

namespace s120::sim {

struct MechanicalFaults {
    bool motorJammed = false;     // the carriage does not move, whatever the motor does
    bool homeSensorDead = false;  // the home sensor never sees the carriage
};

bool HomeSensorActive(int64_t positionUnits, const MechanicalFaults& faults);

class CarriageMotion {
  public:
    // No program: the carriage rests at `positionUnits`.
    explicit CarriageMotion(int64_t positionUnits = 0);
    CarriageMotion(const MotionCommand& command, int64_t startUnits, MechanicalFaults faults);

    MotionKind kind() const { return kind_; }
    // Steps the sequencer issues in all, and the time it ends.
    uint64_t endSteps() const { return endSteps_; }
    uint64_t endTime() const { return endTime_; }
    bool RunningAt(uint64_t clocks) const { return clocks < endTime_; }

    uint64_t StepsDoneBy(uint64_t clocks) const;
    int64_t PositionAfter(uint64_t steps) const;
    int64_t PositionAt(uint64_t clocks) const { return PositionAfter(StepsDoneBy(clocks)); }
    // Position in units with the carriage's travel within a step spread evenly over the step.
    double SmoothPositionAt(uint64_t clocks) const;

    // Ends the program at `clocks` (no effect when it has ended before).
    void StopAt(uint64_t clocks);

    const StepTimeline& timeline() const { return timeline_; }

  private:
    MotionKind kind_ = MotionKind::None;
    StepTimeline timeline_{StepProgram{}};
    int64_t start_ = 0;
    int64_t stride_ = 0;  // units per step, signed; 0 when the carriage cannot move
    uint64_t endSteps_ = 0;
    uint64_t endTime_ = 0;
};

}  // namespace s120::sim
