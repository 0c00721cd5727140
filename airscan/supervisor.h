// The process that s120-airscan starts as: it finds the scanners to serve (the attached USB
// scanner, and the virtual one when asked), starts a worker process for each on its own port,
// starts a worker again when one ends (a scanner plugged in later, a worker that failed), and
// stops them all when it is stopped.
#pragma once

#include "server_options.h"

namespace s120airscan {

int RunSupervisor(const ServerOptions& options);

}  // namespace s120airscan
