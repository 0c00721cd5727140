// Who a Windows process is, in a form that a later process given the same ID does not share:
// its ID in the high half, the low half of its creation time (100-ns units) in the low half.
#pragma once

#include <cstdint>

namespace s120::win32 {

uint64_t CurrentProcessIdentity();

// False once that process has ended (or its ID belongs to a process created at another
// time). A process that exists but may not be looked at (another user's) counts as running.
bool ProcessIsRunning(uint64_t identity);

}  // namespace s120::win32
