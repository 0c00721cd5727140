#include "sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sim/virtual_threads.h"

namespace s120::sim {
namespace {

TEST(VirtualClock, SleepsAdvanceExactlyAndTheTickCountWraps) {
    VirtualClock clock(0xFFFFFFF0u);
    EXPECT_EQ(clock.TickCount(), 0xFFFFFFF0u);
    clock.Sleep(0);
    EXPECT_EQ(clock.Now(), 0xFFFFFFF0u);
    clock.Sleep(0x10);
    EXPECT_EQ(clock.TickCount(), 0u);
    clock.BusyWait(0x25);
    EXPECT_EQ(clock.TickCount(), 0x25u);
    EXPECT_EQ(clock.Now(), 0x100000025u);
    // The usual elapsed-time arithmetic across the wrap.
    EXPECT_EQ(clock.TickCount() - 0xFFFFFFF0u, 0x35u);
}

// Threads wake in the order of their wake times, each at its own virtual time, and a join
// lets time run to the end of the joined thread.
TEST(VirtualClock, WakesSleepersInOrderOfTheirWakeTimes) {
    VirtualClock clock(1000);
    VirtualThreads threads(clock);
    std::mutex mutex;
    std::vector<std::pair<int, uint64_t>> wakes;
    std::vector<std::unique_ptr<Thread>> started;
    const uint32_t delays[] = {30, 10, 20, 10, 5000};
    for (int i = 0; i < 5; ++i) {
        started.push_back(threads.Start(
            [&, i] {
                clock.Sleep(delays[i]);
                std::lock_guard lock(mutex);
                wakes.emplace_back(i, clock.Now());
            },
            ThreadPriority::Normal));
        ASSERT_NE(started.back(), nullptr);
    }
    for (auto& t : started) {
        t->Join();
    }
    EXPECT_EQ(clock.Now(), 6000u);
    ASSERT_EQ(wakes.size(), 5u);
    // The two 10 ms sleepers wake together, in either order.
    EXPECT_EQ(wakes[0].second, 1010u);
    EXPECT_EQ(wakes[1].second, 1010u);
    EXPECT_EQ(wakes[2], std::make_pair(2, uint64_t{1020}));
    EXPECT_EQ(wakes[3], std::make_pair(0, uint64_t{1030}));
    EXPECT_EQ(wakes[4], std::make_pair(4, uint64_t{6000}));
    EXPECT_EQ(clock.ParticipantCount(), 1u) << "only the constructing thread is left";
}

// Time stands still while any participant runs, however long it runs in real time.
TEST(VirtualClock, AdvancesOnlyWhenEveryParticipantWaits) {
    VirtualClock clock;
    VirtualThreads threads(clock);
    std::atomic<uint64_t> wokeAt{0};
    auto sleeper = threads.Start(
        [&] {
            clock.Sleep(100);
            wokeAt = clock.Now();
        },
        ThreadPriority::Normal);
    while (clock.WaitingCount() < 1) {
        std::this_thread::yield();
    }
    // The main thread is running: the sleeper stays asleep and time does not move.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(clock.Now(), 0u);
    EXPECT_EQ(wokeAt.load(), 0u);

    clock.Sleep(50);  // both asleep: time moves to the earlier wake time only
    EXPECT_EQ(clock.Now(), 50u);
    EXPECT_EQ(wokeAt.load(), 0u);
    clock.Sleep(100);
    EXPECT_EQ(clock.Now(), 150u);
    sleeper->Join();
    EXPECT_EQ(wokeAt.load(), 100u);
}

// A 15-second time-out cannot fire because the thread it waits for is slow in real time.
TEST(VirtualClock, ATimeOutWaitsForASlowThread) {
    VirtualClock clock;
    VirtualThreads threads(clock);
    std::atomic<bool> done{false};
    uint64_t waited = 0;
    bool timedOut = false;
    auto poller = threads.Start(
        [&] {
            const uint32_t start = clock.TickCount();
            while (!done.load()) {
                if (clock.TickCount() - start >= 15000) {
                    timedOut = true;
                    break;
                }
                clock.Sleep(10);
            }
            waited = clock.TickCount() - start;
        },
        ThreadPriority::Normal);
    auto worker = threads.Start(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // slow, in real time only
            done = true;
        },
        ThreadPriority::AboveNormal);
    worker->Join();
    poller->Join();
    EXPECT_FALSE(timedOut);
    EXPECT_LE(waited, 10u);
}

// A participant that blocks on a condition counts as waiting, so time can reach the thread
// that will release it; nested scopes count once.
TEST(VirtualClock, BlockingScopesLetTimeMove) {
    VirtualClock clock;
    VirtualThreads threads(clock);
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    auto producer = threads.Start(
        [&] {
            clock.Sleep(30000);
            std::lock_guard lock(mutex);
            ready = true;
            changed.notify_all();
        },
        ThreadPriority::Normal);
    {
        BlockingScope outer(clock);
        BlockingScope inner(clock);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready; });
    }
    EXPECT_EQ(clock.Now(), 30000u);
    producer->Join();
    // After the scopes the main thread runs again: a sleeper waits for it.
    auto late = threads.Start([&] { clock.Sleep(5); }, ThreadPriority::Idle);
    while (clock.WaitingCount() < 1) {
        std::this_thread::yield();
    }
    EXPECT_EQ(clock.Now(), 30000u);
    late->Join();
    EXPECT_EQ(clock.Now(), 30005u);
}

// A thread started through VirtualThreads counts from its creation: time cannot pass before
// its first instruction.
TEST(VirtualClock, AStartedThreadCountsBeforeItRuns) {
    VirtualClock clock;
    VirtualThreads threads(clock);
    std::atomic<uint64_t> firstSeen{99};
    std::atomic<bool> go{false};
    auto t = threads.Start(
        [&] {
            firstSeen = clock.Now();
            go = true;
        },
        ThreadPriority::Normal);
    clock.Sleep(10);  // cannot complete until the new thread has run and ended
    EXPECT_TRUE(go.load());
    EXPECT_EQ(firstSeen.load(), 0u);
    EXPECT_EQ(clock.Now(), 10u);
    t->Join();
    EXPECT_EQ(threads.StartedCount(), 1u);
    EXPECT_NE(threads.CurrentThreadId(), 0u);
}

// Threads the clock does not know: registered ones take part like started ones, and an
// unknown thread that sleeps takes part for the length of its sleep.
TEST(VirtualClock, RegisteredAndUnknownThreads) {
    VirtualClock clock;
    std::thread registered;
    {
        clock.ReserveThread();
        registered = std::thread([&] {
            clock.RegisterReservedThread();
            clock.Sleep(40);
            clock.UnregisterThread();
        });
    }
    std::thread unknown([&] { clock.Sleep(25); });
    // Both must be asleep before the main thread waits, or time could pass the unknown
    // thread by before it starts its sleep.
    while (clock.WaitingCount() < 2) {
        std::this_thread::yield();
    }
    {
        BlockingScope blocked(clock);
        unknown.join();
        registered.join();
    }
    EXPECT_EQ(clock.Now(), 40u);
    EXPECT_EQ(clock.ParticipantCount(), 1u);
}

}  // namespace
}  // namespace s120::sim
