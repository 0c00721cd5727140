// Homing moves: waited moves toward home over more than the bed's whole travel (the driver's
// park and homing moves issue more than 9000 steps, while the document origin lies 246 lines
// from home and the longest window is 7020 lines long). The controller ends such a move as
// soon as the carriage reaches the home sensor, so one that issued every step of its
// programme never met the sensor: the carriage cannot move (a jammed motor, or a carriage held
// somewhere on the bed), or the sensor does not see it.
#pragma once

#include "device/carriage_moves.h"
#include "transport/transport_result.h"

namespace s120 {

// A homing move's result when the carriage never reached the home sensor.
inline constexpr TransportResult kHomeNotReached = kTransportFailed;

// MoveCarriage for a homing move (backward, waited), and kHomeNotReached when its step
// counter shows the whole programme.
TransportResult MoveHome(const DeviceLink& device, const CarriageMove& move,
                         MoveReport* report = nullptr);

}  // namespace s120
