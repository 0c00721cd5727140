// The monotonic clock in nanoseconds, and a sleep that an interrupting signal does not cut
// short, for the waits of the POSIX backend that other processes bound.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace s120::posix {

inline uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

inline void SleepNs(uint64_t ns) {
    timespec pause{static_cast<time_t>(ns / 1'000'000'000u),
                   static_cast<long>(ns % 1'000'000'000u)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace s120::posix
