/*
 * Fills the caller's button record with fixed values and starts the poller; a null record starts
 * nothing, yet returns 1.
 */
#include "driver/driver.h"

namespace s120 {

int32_t Driver::InitialButton(ButtonInfo* info) {
    if (info == nullptr)
        return 1;
    info->buttonCount = 3;
    info->field4 = 3;
    info->field6 = 4;
    if (callerTool_ != kToolMarlpit)
        WaitInSteps(platform_.clock, kButtonStartDelayMs, [this] { return stopRequested(); });
    buttonPoller_.Start();
    return 1;
}

}  // namespace s120
