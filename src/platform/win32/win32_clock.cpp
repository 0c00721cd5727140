#include "platform/win32/win32_clock.h"

#include <windows.h>

namespace s120::win32 {

uint32_t Win32Clock::TickCount() {
    return GetTickCount();
}

void Win32Clock::Sleep(uint32_t ms) {
    ::Sleep(ms);
}

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// What is left of the wait, in 100-nanosecond units.
LONGLONG Remaining(LONGLONG deadline, LONGLONG frequency) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return deadline <= now.QuadPart ? 0 : (deadline - now.QuadPart) * 10000000 / frequency;
}

}  // namespace

void Win32Clock::BusyWait(uint32_t ms) {
    // Measured on the performance counter: the tick count moves in steps of the system's timer
    // tick (15.6 ms unless some program asked for finer), too coarse for these waits.
    LARGE_INTEGER frequency, start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const LONGLONG deadline = start.QuadPart + frequency.QuadPart * ms / 1000;
    // Asleep for most of it: on a high-resolution waitable timer (Windows 10 1803 and later)
    // up to the last millisecond, else with Sleep up to the last timer tick; the rest spins.
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_MODIFY_STATE | SYNCHRONIZE);
    const LONGLONG margin = timer ? 10000 : 160000;
    for (LONGLONG left = Remaining(deadline, frequency.QuadPart); left > margin;
         left = Remaining(deadline, frequency.QuadPart)) {
        if (timer) {
            LARGE_INTEGER due;
            due.QuadPart = -(left - margin);  // relative
            if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
                break;
            WaitForSingleObject(timer, INFINITE);
        } else {
            ::Sleep(static_cast<DWORD>((left - margin) / 10000));
        }
    }
    if (timer)
        CloseHandle(timer);
    while (Remaining(deadline, frequency.QuadPart) > 0) {
    }
}

}  // namespace s120::win32
