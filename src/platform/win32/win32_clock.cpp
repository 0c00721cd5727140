#include "platform/win32/win32_clock.h"

#include <windows.h>

namespace s120::win32 {

uint32_t Win32Clock::TickCount() {
    return GetTickCount();
}

void Win32Clock::Sleep(uint32_t ms) {
    ::Sleep(ms);
}

void Win32Clock::BusyWait(uint32_t ms) {
    // Unsigned difference, so a wrap of the tick count during the wait does no harm.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
    }
}

}  // namespace s120::win32
