#include "platform/win32/process_identity.h"

#include <windows.h>

namespace s120::win32 {

namespace {

// PROCESS_QUERY_LIMITED_INFORMATION, which systems before version 6 do not know.
constexpr DWORD kQueryLimitedInformation = 0x1000;

bool CreationTimeLow(HANDLE process, uint32_t& low) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return false;
    low = created.dwLowDateTime;
    return true;
}

uint64_t Identity(DWORD pid, uint32_t createdLow) {
    return uint64_t{pid} << 32 | createdLow;
}

}  // namespace

uint64_t CurrentProcessIdentity() {
    uint32_t createdLow = 0;
    CreationTimeLow(GetCurrentProcess(), createdLow);
    // Never 0 (which means "unknown owner"): no user process has the ID 0.
    return Identity(GetCurrentProcessId(), createdLow);
}

bool ProcessIsRunning(uint64_t identity) {
    const auto pid = static_cast<DWORD>(identity >> 32);
    HANDLE process = OpenProcess(kQueryLimitedInformation | SYNCHRONIZE, FALSE, pid);
    if (!process)
        process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!process) {
        // No such process: the system says the parameter (the ID) is invalid. Anything else,
        // such as access denied, means that it exists.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    uint32_t createdLow = 0;
    if (running && CreationTimeLow(process, createdLow))
        running = Identity(pid, createdLow) == identity;
    CloseHandle(process);
    return running;
}

}  // namespace s120::win32
