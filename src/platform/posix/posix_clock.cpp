#include "platform/posix/posix_clock.h"

#include <time.h>

#include <cerrno>

namespace s120::posix {

uint32_t PosixClock::TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncation to 32 bits gives the wrap of a tick counter.
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void PosixClock::Sleep(uint32_t ms) {
    timespec remaining{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    // Signals interrupt the sleep; carry on with what is left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void PosixClock::BusyWait(uint32_t ms) {
    // A sleep to an absolute deadline on the monotonic clock: the kernel never ends it early,
    // wakes it within microseconds of the deadline, and a signal cannot stretch it.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long nanoseconds = deadline.tv_nsec + static_cast<long>(ms % 1000u) * 1000000L;
    deadline.tv_sec += static_cast<time_t>(ms / 1000u) + nanoseconds / 1000000000L;
    deadline.tv_nsec = nanoseconds % 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace s120::posix
