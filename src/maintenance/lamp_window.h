// The lamp's resting window, sent between the two host-state announcements. Switching the lamp
// on and off sends the same requests: the scans program their own windows.
#pragma once

#include "transport/controller_commands.h"

namespace s120 {

TransportResult SendLampWindow(ControllerCommands& commands);

}  // namespace s120
