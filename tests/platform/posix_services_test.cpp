// Clock, threads, work buffers and the host path of the POSIX platform.
#include <atomic>
#include <cstdint>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/posix/host_executable.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_memory.h"
#include "platform/posix/posix_threads.h"

// A failed allocation must come back as an empty buffer, also under the sanitizers.
#define S120_SANITIZER_OPTIONS(function)                                             \
    extern "C" __attribute__((visibility("default"), used)) const char* function() { \
        return "allocator_may_return_null=1";                                        \
    }
// Exercises each POSIX service on its own object: waits are measured against the tick count,
// threads are told apart by id, buffers are read byte by byte, and the host path is compared with
// this binary's name. The tests share no state and may run in any order. The two functions defined
// here are hooks that the sanitizer runtimes look up by name at start-up, hence the C linkage and
// default visibility.
S120_SANITIZER_OPTIONS(__asan_default_options)
S120_SANITIZER_OPTIONS(__tsan_default_options)

namespace s120::posix {
namespace {

TEST(PosixClockTest, WaitsLastAtLeastTheirLength) {
    PosixClock clock;
    uint32_t start = clock.TickCount();
    clock.BusyWait(3);
    // With 32-bit ticks the unsigned difference stays right across a wrap: start 0xFFFFFFFF and
    // now 2 gives 3.
    EXPECT_GE(clock.TickCount() - start, 3u);
    start = clock.TickCount();
    clock.Sleep(3);
    EXPECT_GE(clock.TickCount() - start, 3u);
}

TEST(PosixThreadsTest, StartedThreadsRunAndAreJoined) {
    PosixThreadService threads;
    const uint64_t callerId = threads.CurrentThreadId();
    EXPECT_EQ(threads.CurrentThreadId(), callerId);

    std::set<uint64_t> ids;
    std::atomic<int> ran{0};
    for (ThreadPriority priority :
         {ThreadPriority::Normal, ThreadPriority::AboveNormal, ThreadPriority::Idle}) {
        uint64_t id = 0;
        auto thread = threads.Start(
            [&] {
                // The plain variable needs no lock, because it is read only after Join has
                // returned.
                id = threads.CurrentThreadId();
                ++ran;
            },
            priority);
        ASSERT_NE(thread, nullptr);
        thread->Join();
        thread->Join();  // a second join is harmless
        ids.insert(id);
    }
    EXPECT_EQ(ran.load(), 3);
    // The caller is still running, so its id cannot have been reused. The number of distinct ids
    // is not checked, since the id of a joined thread may come back.
    EXPECT_EQ(ids.count(callerId), 0u);
    EXPECT_EQ(threads.Start(nullptr, ThreadPriority::Normal), nullptr);
}

TEST(PosixThreadsTest, ThreadNotJoinedIsJoinedWhenDestroyed) {
    PosixThreadService threads;
    std::atomic<bool> done{false};
    // The thread object is destroyed at once. If its destructor did not wait, the check could run
    // too early and the thread could write to a local that is gone.
    threads.Start([&] { done = true; }, ThreadPriority::Idle).reset();
    EXPECT_TRUE(done.load());
}

TEST(PosixMemoryTest, BuffersAreZeroFilledAndFailureIsEmpty) {
    PosixMemoryService memory;
    for (size_t bytes : {size_t{1}, size_t{4096}, size_t{1} << 20}) {
        WorkBuffer buffer = memory.Allocate(bytes);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer.size(), bytes);
        for (size_t i = 0; i < bytes; ++i)
            ASSERT_EQ(buffer.data()[i], 0) << i;
    }
    EXPECT_TRUE(memory.Allocate(0)) << "an empty request still gives a block";
    WorkBuffer huge = memory.Allocate(SIZE_MAX / 2);
    EXPECT_FALSE(huge);
    EXPECT_EQ(huge.size(), 0u);
}

TEST(HostExecutableTest, PathNamesThisProgram) {
    const std::string path = HostExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // Renaming the test executable means changing this name too.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "s120_platform_tests");
}

}  // namespace
}  // namespace s120::posix
