#include "platform/posix/thread_owned_lock.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/posix/monotonic_time.h"

namespace s120::posix {

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint64_t kNoDeadline = UINT64_MAX;
// Polling of another process's hold: the first look again after 1 ms, then ever less often,
// up to every 8 ms. A thread of this process waiting for another thread of it looks at least
// every 10 ms whether that thread still exists.
constexpr uint64_t kFirstPollNs = 1'000'000;
constexpr uint64_t kLongestPollNs = 8'000'000;
constexpr uint64_t kOwnerCheckNs = 10'000'000;

// A thread that has ended is gone from the process; its ID is not given out again until the
// kernel has cycled through the whole ID space.
bool ThreadEnded(pid_t thread) {
    return syscall(SYS_tgkill, getpid(), thread, 0) != 0 && errno == ESRCH;
}

}  // namespace

ThreadOwnedLock::ThreadOwnedLock(ProcessLock& lock) : lock_(lock) {}

LockWait ThreadOwnedLock::Acquire(uint32_t timeoutMs) {
    const uint64_t deadline =
        timeoutMs == kInfinite ? kNoDeadline : MonotonicNs() + uint64_t{timeoutMs} * 1'000'000u;
    const pid_t self = gettid();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (owner_ == self) {
            ++depth_;
            return LockWait::Acquired;
        }
        if (owner_ == 0 && !claiming_)
            break;
        if (owner_ != 0 && ThreadEnded(owner_)) {
            // The process still holds the lock for the thread that ended.
            owner_ = self;
            depth_ = 1;
            return LockWait::Abandoned;
        }
        const uint64_t now = MonotonicNs();
        if (now >= deadline)
            return LockWait::TimedOut;
        const uint64_t wait = std::min<uint64_t>(kOwnerCheckNs, deadline - now);
        released_.wait_for(lock, std::chrono::nanoseconds(wait));
    }
    claiming_ = true;
    lock.unlock();
    const LockWait result = TakeProcessLock(deadline);
    lock.lock();
    claiming_ = false;
    if (result == LockWait::Acquired || result == LockWait::Abandoned) {
        owner_ = self;
        depth_ = 1;
    } else {
        released_.notify_all();
    }
    return result;
}

LockWait ThreadOwnedLock::TakeProcessLock(uint64_t deadline) {
    uint64_t pause = kFirstPollNs;
    for (;;) {
        switch (lock_.TryTake()) {
            case ByteLock::Taken:
                return LockWait::Acquired;
            case ByteLock::Failed:
                return LockWait::Failed;
            case ByteLock::Busy:
                break;
        }
        const uint64_t now = MonotonicNs();
        if (now >= deadline)
            return LockWait::TimedOut;
        SleepNs(std::min(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPollNs);
    }
}

void ThreadOwnedLock::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != gettid() || depth_ == 0)
        return;
    if (--depth_ > 0)
        return;
    GiveBack();
}

void ThreadOwnedLock::ReleaseAllHeldByCaller() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != gettid() || depth_ == 0)
        return;
    depth_ = 0;
    GiveBack();
}

void ThreadOwnedLock::GiveBack() {
    lock_.Give();
    owner_ = 0;
    released_.notify_all();
}

}  // namespace s120::posix
