#include "host_process.h"

#include <cstring>

#include "driver_library.h"

namespace s120::host {

HostSettings& Settings() {
    static HostSettings settings;
    return settings;
}

NamedEvent::NamedEvent(const std::string& name)
    : handle_(CreateEventA(nullptr, TRUE, FALSE, name.c_str())) {}

NamedEvent::~NamedEvent() {
    if (handle_)
        CloseHandle(handle_);
}

void NamedEvent::Set() {
    SetEvent(handle_);
}

std::string ReadyEventName(const std::string& tag) {
    return "Local\\s120-host-ready-" + tag;
}
std::string GoEventName(const std::string& tag) {
    return "Local\\s120-host-go-" + tag;
}

HostProcess::HostProcess(const std::string& role, const std::string& tag) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + string&&.
    std::string command = "\"";
    command += ProgramPath();
    command += "\" --role=" + role + " --tag=" + tag + " \"--dll=" + Settings().dllPath + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
    }
}

HostProcess::~HostProcess() {
    if (!process_)
        return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, INFINITE);
    }
    CloseHandle(process_);
}

bool HostProcess::WaitFor(const NamedEvent& event) {
    HANDLE handles[2] = {event.handle(), process_};
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

DWORD HostProcess::Finish() {
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

namespace {

// Exit codes of the roles.
enum RoleResult : int {
    kRoleOk = 0,
    kRoleNoLibrary = 10,
    kRoleNoLock = 11,
    kRoleLockNotTaken = 12,
    kRoleInitializeFailed = 13,
    kRoleUnknown = 14,
};

HANDLE TakeLockDirectly() {
    HANDLE lock = OpenMutexA(SYNCHRONIZE, FALSE, kDeviceLockName);
    if (!lock)
        return nullptr;
    if (WaitForSingleObject(lock, INFINITE) != WAIT_OBJECT_0) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

}  // namespace

int RunRole(const std::string& role, const std::string& tag) {
    // A copy keeps its own transfers out of the test process's trace.
    SetEnvironmentVariableA("S120_SIM_TRACE", nullptr);
    NamedEvent ready(ReadyEventName(tag));
    NamedEvent go(GoEventName(tag));
    DriverLibrary driver(Settings().dllPath);
    if (!driver.loaded())
        return kRoleNoLibrary;

    if (role == "hold") {
        // Holds the lock until told to let go.
        HANDLE lock = TakeLockDirectly();
        if (!lock)
            return kRoleNoLock;
        ready.Set();
        WaitForSingleObject(go.handle(), INFINITE);
        if (!ReleaseMutex(lock))
            return kRoleLockNotTaken;
        CloseHandle(lock);
        return kRoleOk;
    }
    if (role == "die-holding") {
        // Ends while it owns the lock, without giving it back.
        if (!TakeLockDirectly())
            return kRoleNoLock;
        ExitProcess(kRoleOk);
    }
    if (role == "scan") {
        // Marks a scan in progress (the parameters are refused, the flag is set all the same)
        // and ends it when told.
        if (driver.InitializeDriver() != 1)
            return kRoleInitializeFailed;
        ScanRequest request{};
        driver.SetScanParameter(&request);
        ready.Set();
        WaitForSingleObject(go.handle(), INFINITE);
        driver.StopScan();
        return kRoleOk;
    }
    if (role == "unload-polling" || role == "unload-terminated") {
        // Unloads the DLL while its button poller runs, or after TerminateDriver has ended
        // it; the process must then end normally, without hanging or faulting.
        if (driver.InitializeDriver() != 1)
            return kRoleInitializeFailed;
        ButtonInfo info{};
        driver.InitialButton(&info);
        if (role == "unload-terminated")
            driver.TerminateDriver();
        driver.Unload();
        return kRoleOk;
    }
    if (role == "work-later") {
        // Attached while the test process still has the module loaded; works when told.
        ready.Set();
        WaitForSingleObject(go.handle(), INFINITE);
        return driver.InitializeDriver() == 1 ? kRoleOk : kRoleInitializeFailed;
    }
    return kRoleUnknown;
}

}  // namespace s120::host
