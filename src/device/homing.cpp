/*
 * Runs the move through MoveCarriage and judges its report; startedAtHome is checked because a
 * skipped move has no step count to judge.
 */
#include "device/homing.h"

namespace s120 {

TransportResult MoveHome(const DeviceLink& device, const CarriageMove& move, MoveReport* report) {
    MoveReport seen;
    if (report == nullptr)
        report = &seen;
    TransportResult status = MoveCarriage(device, move, report);
    if (status == kTransportOk && !report->startedAtHome &&
        report->stepsIssued >= ProgrammedSteps(move))
        status = kHomeNotReached;
    return status;
}

}  // namespace s120
