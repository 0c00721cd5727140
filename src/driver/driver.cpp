/*
 * Wires the driver's parts together on one platform at construction and stops the button poller at
 * destruction.
 */
#include "driver/driver.h"

namespace s120 {

// Members are built in the order driver.h declares them, so context_ exists before commands_ takes
// it.
Driver::Driver(Platform& platform)
    : platform_(platform),
      callerTool_(CallerToolForPath(platform.hostExecutablePath)),
      shared_(platform.sharedSection, platform.lockName, platform.clock, status_),
      transport_(platform.usb, platform.usbIds),
      commands_(transport_, platform.clock, context_),
      device_{commands_, context_, platform.clock, platform.memory, platform.settings},
      buttonPoller_(ButtonPollerLinks{commands_, platform.clock, platform.threads, shared_, status_,
                                      stopRequested_, callerTool_}) {
    // scanCalls_ is declared after transport_, but by the constructor body both are built.
    transport_.SetGate(&scanCalls_);
}

Driver::~Driver() {
    // A poller still running would outlive the state it reads.
    stopRequested_.store(1);
    buttonPoller_.Join();
}

}  // namespace s120
