// The process instance: the driver of a process that has loaded libs120.so.
//
// Loading the library builds the process's platform and then the driver on it, which attaches
// to the device lock and the scan flag; unloading it (or the process's exit) destroys both,
// which detaches. A driver that could not attach at load (no descriptor left for its sockets)
// is offered all the same: its locking exports refuse (162) and try to attach again, so the
// driver works once the shortage is over.
#include <memory>

#include "process/posix/process_platform.h"
#include "process/process_driver.h"

namespace s120 {

namespace {

struct ProcessInstance {
    posix::ProcessPlatform platform;
    Driver driver{platform.platform()};
};

// Built by the load step. Its destructor runs when the library is unloaded or the process
// exits, before the static objects that were built ahead of it.
std::unique_ptr<ProcessInstance>& Instance() {
    static std::unique_ptr<ProcessInstance> instance;
    return instance;
}

__attribute__((constructor)) void LoadModule() {
    try {
        Instance() = std::make_unique<ProcessInstance>();
    } catch (...) {
        // Nothing may escape a load step; the exports then report failure.
    }
}

}  // namespace

Driver* ProcessDriver() {
    ProcessInstance* instance = Instance().get();
    return instance ? &instance->driver : nullptr;
}

}  // namespace s120
