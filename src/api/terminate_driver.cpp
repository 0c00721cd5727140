/*
 * Shuts the driver down: raises the stop request, waits until the poller is no longer active, then
 * joins and frees it.
 */
#include "api/driver.h"

namespace s120 {

int32_t Driver::TerminateDriver() {
    stopRequested_.store(1);
    while (pollerActive_.load())
        platform_.clock.Sleep(10);
    if (poller_) {
        BlockingScope blocked(platform_.clock);
        poller_->Join();
        poller_.reset();
    }
    platform_.clock.Sleep(10);
    return 1;
}

}  // namespace s120
