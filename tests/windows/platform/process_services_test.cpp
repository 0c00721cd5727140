// Work buffers from global memory, threads with their priority, and the host's file name.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/host_executable.h"
#include "platform/win32/win32_threads.h"

namespace s120::win32 {
namespace {

TEST(GlobalMemoryTest, BuffersAreZeroedAndGoBackToGlobalMemory) {
    GlobalMemoryService memory;
    for (size_t bytes : {size_t{1}, size_t{4096}, size_t{3 * 1024 * 1024}}) {
        WorkBuffer buffer = memory.Allocate(bytes);
        ASSERT_TRUE(buffer) << bytes;
        EXPECT_EQ(buffer.size(), bytes);
        EXPECT_TRUE(
            std::all_of(buffer.data(), buffer.data() + bytes, [](uint8_t b) { return b == 0; }));
        // A block of the global heap, locked while in use.
        HGLOBAL handle = GlobalHandle(buffer.data());
        ASSERT_NE(handle, nullptr);
        EXPECT_GE(GlobalSize(handle), bytes);
        std::fill(buffer.data(), buffer.data() + bytes, 0xFF);
    }
    WorkBuffer empty = memory.Allocate(0);
    EXPECT_TRUE(empty);
    ReleaseGlobalBlock(nullptr);  // accepted
}

TEST(GlobalMemoryTest, AnImpossibleRequestGivesAnEmptyBuffer) {
    GlobalMemoryService memory;
    WorkBuffer buffer = memory.Allocate(size_t{0xFFFFFFF0});
    EXPECT_FALSE(buffer);
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(Win32ThreadsTest, TheBodyRunsAtTheRequestedPriorityAndJoinWaitsForIt) {
    Win32ThreadService threads;
    struct Case {
        ThreadPriority priority;
        int expected;
    };
    const Case cases[] = {
        {ThreadPriority::Normal, THREAD_PRIORITY_NORMAL},
        {ThreadPriority::AboveNormal, THREAD_PRIORITY_ABOVE_NORMAL},
        {ThreadPriority::Idle, THREAD_PRIORITY_IDLE},
    };
    for (const Case& c : cases) {
        std::atomic<int> seen{-100};
        uint64_t bodyThread = 0;
        std::unique_ptr<Thread> thread = threads.Start(
            [&] {
                seen = GetThreadPriority(GetCurrentThread());
                bodyThread = threads.CurrentThreadId();
            },
            c.priority);
        ASSERT_NE(thread, nullptr);
        thread->Join();
        EXPECT_EQ(seen.load(), c.expected);
        EXPECT_NE(bodyThread, threads.CurrentThreadId());
        thread->Join();  // a second join does nothing
    }
}

// The host program may run under another name: the tests copy it to the names of the
// in-house tools and tell each copy what it should find (S120_EXPECT_CALLER_TOOL).
TEST(HostExecutableTest, TheProgramsOwnFileNameGivesTheCallerTool) {
    const std::string path = HostExecutablePath();
    ASSERT_FALSE(path.empty());
    char self[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    EXPECT_EQ(path, std::string(self, length));

    const char* expected = std::getenv("S120_EXPECT_CALLER_TOOL");
    if (!expected)
        GTEST_SKIP() << "run under its own name";
    EXPECT_EQ(CallerToolForPath(path), std::strtoul(expected, nullptr, 0)) << path;
}

}  // namespace
}  // namespace s120::win32
