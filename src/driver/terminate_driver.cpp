/*
 * Sets the stop flag, then waits for the button poller to end.
 */
#include "driver/driver.h"

namespace s120 {

int32_t Driver::TerminateDriver() {
    stopRequested_.store(1);
    buttonPoller_.WaitUntilEnded();
    platform_.clock.Sleep(10);
    return 1;
}

}  // namespace s120
