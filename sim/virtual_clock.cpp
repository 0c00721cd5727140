/*
 * Keeps virtual time as a number that moves only when no participant is running and no thread is
 * reserved. Calls that put a thread to rest or take one away end in MaybeAdvance(), which jumps to
 * the earliest wake time and releases the sleepers due then. One mutex guards the time, the
 * participants and the reservations.
 */
#include "sim/virtual_clock.h"

#include <limits>

namespace s120::sim {

VirtualClock::VirtualClock(uint64_t startMs) : now_(startMs) {
    RegisterThread();
}

VirtualClock::~VirtualClock() = default;

uint32_t VirtualClock::TickCount() {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(now_);
}

uint64_t VirtualClock::Now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualClock::Sleep(uint32_t ms) {
    if (ms == 0) {
        return;
    }
    uint64_t wakeAt;
    {
        std::lock_guard lock(mutex_);
        // The lock is dropped before WaitUntil() takes it again. For a participant time cannot
        // move in between, as it is running itself; for another thread it can, and WaitUntil()
        // then finds the wake time already reached.
        wakeAt = now_ + ms;
    }
    WaitUntil(wakeAt);
}

void VirtualClock::BusyWait(uint32_t ms) {
    Sleep(ms);
}

void VirtualClock::WaitUntil(uint64_t wakeAt) {
    std::unique_lock lock(mutex_);
    const auto id = std::this_thread::get_id();
    auto it = participants_.find(id);
    const bool temporary = it == participants_.end();
    if (temporary) {
        // Participant holds a condition variable and cannot be moved, so it is built in place. Map
        // nodes stay put, which keeps `self` valid while other threads come and go.
        it = participants_.try_emplace(id).first;
        it->second.registrations = 1;
    }
    Participant& self = it->second;
    if (wakeAt <= now_) {
        if (temporary) {
            participants_.erase(it);
        }
        return;
    }
    self.sleeping = true;
    self.wakeAt = wakeAt;
    // This may release the caller itself: a lone participant sleeping 50 ms at time 100 moves the
    // clock to 150 and passes the wait below without blocking.
    MaybeAdvance();
    self.wake.wait(lock, [&self] { return !self.sleeping; });
    if (temporary) {
        participants_.erase(it);
        // Since its release this thread has counted as running; taking it away may leave only
        // waiting ones.
        MaybeAdvance();
    }
}

void VirtualClock::BeginBlocking() {
    std::lock_guard lock(mutex_);
    auto it = participants_.find(std::this_thread::get_id());
    if (it == participants_.end()) {
        return;  // not a participant: its blocking does not matter to time
    }
    ++it->second.blockDepth;
    MaybeAdvance();
}

void VirtualClock::EndBlocking() {
    std::lock_guard lock(mutex_);
    auto it = participants_.find(std::this_thread::get_id());
    if (it != participants_.end() && it->second.blockDepth > 0) {
        --it->second.blockDepth;
    }
}

void VirtualClock::RegisterThread() {
    std::lock_guard lock(mutex_);
    ++participants_[std::this_thread::get_id()].registrations;
}

void VirtualClock::UnregisterThread() {
    std::lock_guard lock(mutex_);
    auto it = participants_.find(std::this_thread::get_id());
    if (it == participants_.end()) {
        return;
    }
    if (--it->second.registrations <= 0) {
        participants_.erase(it);
        MaybeAdvance();
    }
}

void VirtualClock::ReserveThread() {
    std::lock_guard lock(mutex_);
    ++reserved_;
}

void VirtualClock::RegisterReservedThread() {
    std::lock_guard lock(mutex_);
    if (reserved_ > 0) {
        --reserved_;
    }
    // Reservation and registration change hands under one lock, so time finds no gap between them.
    ++participants_[std::this_thread::get_id()].registrations;
}

void VirtualClock::CancelReservedThread() {
    std::lock_guard lock(mutex_);
    if (reserved_ > 0) {
        --reserved_;
        MaybeAdvance();
    }
}

size_t VirtualClock::ParticipantCount() {
    std::lock_guard lock(mutex_);
    return participants_.size() + reserved_;
}

size_t VirtualClock::WaitingCount() {
    std::lock_guard lock(mutex_);
    size_t waiting = 0;
    for (const auto& [id, p] : participants_) {
        if (p.sleeping || p.blockDepth > 0) {
            ++waiting;
        }
    }
    return waiting;
}

void VirtualClock::MaybeAdvance() {
    if (reserved_ > 0) {
        return;
    }
    uint64_t earliest = std::numeric_limits<uint64_t>::max();
    for (const auto& [id, p] : participants_) {
        if (!p.sleeping && p.blockDepth == 0) {
            return;  // somebody is running
        }
        if (p.sleeping && p.wakeAt < earliest) {
            earliest = p.wakeAt;
        }
    }
    if (earliest == std::numeric_limits<uint64_t>::max()) {
        return;  // nobody sleeps: nothing to advance to
    }
    // Guards against moving time backwards.
    if (earliest > now_) {
        now_ = earliest;
    }
    for (auto& [id, p] : participants_) {
        // With sleepers due at 150 and 200, only the first is released at 150. Its cleared flag
        // then holds time there until it waits again or leaves.
        if (p.sleeping && p.wakeAt <= now_) {
            p.sleeping = false;  // runnable from now on, even before the OS schedules it
            p.wake.notify_one();
        }
    }
}

}  // namespace s120::sim
