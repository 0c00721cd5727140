// One scanner served by one process. The driver keeps one state for one scanner per process
// and reads its environment (S120_DEVICE, …) when it is loaded, so each scanner has a worker
// process of its own, which chooses its device, loads the driver, powers the scanner on and
// serves it on its own port until it is told to stop (SIGTERM, SIGINT).
#pragma once

#include "server_options.h"

namespace s120airscan {

// The exit status: 0 after a stop, 1 when the scanner or the address cannot be used.
int RunWorker(const ServerOptions& options);

}  // namespace s120airscan
