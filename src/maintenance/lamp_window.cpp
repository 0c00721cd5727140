/*
 * Sends host state 4, the lamp registers, then host state 3, stopping at the first failure and
 * returning its status.
 */
#include "maintenance/lamp_window.h"

namespace s120 {

TransportResult SendLampWindow(ControllerCommands& commands) {
    TransportResult status = commands.SetHostState(4);
    if (status == kTransportOk)
        status = commands.SetLampRegisters();
    if (status == kTransportOk)
        status = commands.SetHostState(3);
    return status;
}

}  // namespace s120
