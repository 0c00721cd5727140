/*
 * Keeps one worker process running for each scanner asked for. RunSupervisor builds a list of
 * Worker records and goes over it about once a second: it reaps processes that have ended, sets
 * the time of their next start, and spawns those that are due by running this same executable with
 * worker arguments. Between passes it waits in sigtimedwait, so a stop signal ends the loop
 * without a handler. The workers are then told to stop and waited for.
 */
#include "supervisor.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "usb_scanners.h"

extern char** environ;

namespace s120airscan {

namespace {

using Clock = std::chrono::steady_clock;

// A pid of -1 means that no process is running. nextStart is the earliest time of the next start;
// it is left alone while the worker runs, so it also tells roughly how long the worker has been
// up.
struct Worker {
    std::string device;  // "usb" or "sim"
    ListenAddress listen;
    pid_t pid = -1;
    Clock::time_point nextStart = Clock::now();
    std::chrono::seconds backoff{2};
};

std::string SelfPath() {
    char path[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "s120-airscan";
    path[length] = '\0';
    return path;
}

pid_t Spawn(const std::string& self, const std::vector<std::string>& args) {
    // The pointers borrow the strings in args, which outlive the posix_spawn call. The list must
    // end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("s120-airscan"));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits its parent's signal mask. The empty mask lets the worker start with no
    // signal blocked, whatever the supervisor blocks for its own sigtimedwait; without the
    // SETSIGMASK flag the attribute would be ignored.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, self.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return result == 0 ? pid : -1;
}

// Whether a USB scanner is attached; says once what is attached but not served.
bool UsbScannerAttached(bool& reported) {
    std::string error;
    const std::vector<s120client::UsbScanner> scanners = s120client::FindUsbScanners(false, &error);
    if (!reported && scanners.size() > 1) {
        for (size_t i = 1; i < scanners.size(); ++i) {
            std::fprintf(stderr,
                         "s120-airscan: the scanner at USB %s is not served: the driver opens "
                         "only the first attached scanner\n",
                         s120client::UsbDeviceName(scanners[i].bus, scanners[i].address).c_str());
        }
        reported = true;
    }
    return !scanners.empty();
}

}  // namespace

int RunSupervisor(const ServerOptions& options) {
    const std::string self = SelfPath();
    std::vector<Worker> workers;
    // Ports are handed out in order to the devices that are enabled: from 8080, usb gets 8080 and
    // sim 8081, but sim alone gets 8080.
    uint16_t port = options.listen.port;
    if (options.usb)
        workers.push_back({"usb", options.listen.WithPort(port++)});
    if (options.sim)
        workers.push_back({"sim", options.listen.WithPort(port++)});

    // sigtimedwait takes these signals reliably only while they are blocked. Nothing here blocks
    // them, so the caller must have done so.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    bool reported = false;
    bool waitingForUsb = false;
    for (;;) {
        const auto now = Clock::now();
        for (Worker& worker : workers) {
            if (worker.pid > 0) {
                int status = 0;
                // With WNOHANG a worker that still runs gives 0, and the pass moves on without
                // blocking.
                if (waitpid(worker.pid, &status, WNOHANG) != worker.pid)
                    continue;
                worker.pid = -1;
                const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                if (!clean) {
                    std::fprintf(
                        stderr, "s120-airscan: the %s scanner's worker ended; again in %lld s\n",
                        worker.device.c_str(), static_cast<long long>(worker.backoff.count()));
                }
                worker.nextStart = now + worker.backoff;
                // The wait just used is doubled for the next time, up to a minute: 2, 4, 8, 16,
                // 32, then 60 s. A worker that exits with status 0 is also started again, only
                // without the message.
                worker.backoff = std::min(worker.backoff * 2, std::chrono::seconds(60));
                continue;
            }
            if (now < worker.nextStart)
                continue;
            if (worker.device == "usb" && !UsbScannerAttached(reported)) {
                if (!waitingForUsb) {
                    std::fprintf(stderr,
                                 "s120-airscan: no USB scanner attached; serving it once one is "
                                 "plugged in\n");
                    waitingForUsb = true;
                }
                // Looking again after 5 s leaves the backoff as it is, so a long time without a
                // scanner does not delay later restarts.
                worker.nextStart = now + std::chrono::seconds(5);
                continue;
            }
            waitingForUsb = false;
            worker.pid = Spawn(self, WorkerArguments(options, worker.device, worker.listen));
            if (worker.pid < 0) {
                std::perror("s120-airscan: cannot start a worker");
                worker.nextStart = now + worker.backoff;
            }
        }
        timespec second{1, 0};
        if (sigtimedwait(&stops, nullptr, &second) > 0)
            break;
        // A worker that has served a while starts again quickly if it ends.
        for (Worker& worker : workers) {
            if (worker.pid > 0 && Clock::now() - worker.nextStart > std::chrono::minutes(1))
                worker.backoff = std::chrono::seconds(2);
        }
    }

    for (Worker& worker : workers) {
        // The test matters: kill with a pid of -1 would signal every process this user may signal.
        // All workers are told before any is waited for, so they stop side by side.
        if (worker.pid > 0)
            kill(worker.pid, SIGTERM);
    }
    // The workers park their scanners before they end; a stuck one is killed after a while.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (Worker& worker : workers) {
        while (worker.pid > 0) {
            int status = 0;
            if (waitpid(worker.pid, &status, WNOHANG) == worker.pid || errno == ECHILD) {
                worker.pid = -1;
                break;
            }
            // The deadline is shared by all workers, not counted for each. It is tested after
            // waitpid, so a worker that ended in the meantime is reaped rather than killed.
            if (Clock::now() > deadline) {
                kill(worker.pid, SIGKILL);
                // SIGKILL cannot be caught or ignored, so this wait may block.
                waitpid(worker.pid, &status, 0);
                worker.pid = -1;
                break;
            }
            usleep(50 * 1000);
        }
    }
    return 0;
}

}  // namespace s120airscan
