// A deterministic millisecond clock for tests with several threads.
//
// The clock knows its participant threads: the thread that constructs it, every thread that
// calls RegisterThread(), and every thread started through VirtualThreads. Virtual time moves
// only when every participant is waiting: asleep in Sleep()/BusyWait(), or between
// BeginBlocking() and EndBlocking() (blocked on a lock, a join or a condition). It then jumps
// straight to the earliest wake time, and the sleepers due at that time become runnable. So a
// time-out can never fire because a thread was slow in real time, and a long poll costs no real
// time.
//
// A participant that blocks on something without announcing it (a plain std::thread::join, a
// mutex outside a BlockingScope) stops time for everybody; when every participant waits and
// none sleeps, nothing can move either. Both are faults of the test, not of the clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace s120::sim {

class VirtualClock : public s120::Clock {
  public:
    // `startMs` is the first value of Now(); TickCount() is its low 32 bits, so a start near
    // 2^32 lets a test cross the tick counter's wrap-around. The constructing thread becomes a
    // participant.
    explicit VirtualClock(uint64_t startMs = 0);
    ~VirtualClock() override;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    uint32_t TickCount() override;
    // Sleep and BusyWait behave alike on a virtual clock: both wait until virtual time has
    // reached now + ms. A wait of 0 returns at once. A thread that is not a participant takes
    // part for the length of the call.
    void Sleep(uint32_t ms) override;
    void BusyWait(uint32_t ms) override;
    // Calls nest; the thread counts as waiting until the outermost EndBlocking().
    void BeginBlocking() override;
    void EndBlocking() override;

    // Virtual milliseconds since the start, never wrapping.
    uint64_t Now();

    // Makes the calling thread a participant (calls nest, counted).
    void RegisterThread();
    // Ends the calling thread's participation once its registrations are all undone.
    void UnregisterThread();

    // For starting threads: ReserveThread() counts a thread that does not run yet as a running
    // participant, so time cannot move between its creation and its first instruction. The new
    // thread then calls RegisterReservedThread() as its first act; if the thread could not be
    // created, the creator calls CancelReservedThread().
    void ReserveThread();
    void RegisterReservedThread();
    void CancelReservedThread();

    // Number of participants, reserved ones included.
    size_t ParticipantCount();
    // Number of participants asleep or blocking (lets a test see that a thread has gone to
    // sleep before it goes on).
    size_t WaitingCount();

  private:
    struct Participant {
        int registrations = 0;
        int blockDepth = 0;
        bool sleeping = false;
        uint64_t wakeAt = 0;
        // Signalled when this participant becomes runnable: a thread is woken only when its
        // own time has come, never by another thread's.
        std::condition_variable wake;
    };

    void WaitUntil(uint64_t wakeAt);
    // With the lock held: advances time when every participant waits and wakes the due sleepers.
    void MaybeAdvance();

    std::mutex mutex_;
    uint64_t now_;
    std::map<std::thread::id, Participant> participants_;
    size_t reserved_ = 0;
};

}  // namespace s120::sim
