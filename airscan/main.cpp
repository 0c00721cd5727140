// s120-airscan: the attached S120 scanner as a driverless network scanner (eSCL).
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "server_options.h"
#include "supervisor.h"
#include "worker.h"

int main(int argc, char** argv) {
    using namespace s120airscan;
    ParsedOptions parsed = ParseServerOptions(argc, argv);
    if (!parsed.options) {
        std::fprintf(parsed.exitStatus == 0 ? stdout : stderr, "%s\n", parsed.message.c_str());
        return parsed.exitStatus;
    }
    // Signals are taken with sigtimedwait by the main thread: blocked here, before any thread
    // starts, so that every thread inherits the mask. A client that goes away must not end the
    // process.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const ServerOptions& options = *parsed.options;
    if (!options.worker.empty())
        return RunWorker(options);
    if (geteuid() == 0) {
        std::fprintf(stderr,
                     "s120-airscan: running as root; it needs no privileges (see the systemd "
                     "unit in docs/airscan.md for an unprivileged user with scanner access)\n");
    }
    return RunSupervisor(options);
}
