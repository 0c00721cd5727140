// The shared data and the device lock, across threads and real processes.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "helper_process.h"
#include "platform/posix/posix_shared_section.h"
#include "private_lock_name.h"

namespace s120::posix {
namespace {

using test::HelperProcess;
using test::PrivateLockName;

constexpr uint32_t kLockTimeoutMs = 6000;

class SharedSectionTest : public ::testing::Test {
  protected:
    std::unique_ptr<SharedSection> Attach() { return service_.Attach(name_.str()); }
    std::unique_ptr<HelperProcess> Helper() {
        auto helper = std::make_unique<HelperProcess>(name_.str());
        EXPECT_EQ(helper->startReply(), "attached");
        return helper;
    }

    PrivateLockName name_;
    PosixSharedSectionService service_;
};

TEST_F(SharedSectionTest, FirstAttachStartsAFreshBlock) {
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->Data().scanInProgress.load(), 0);
    EXPECT_EQ(section->Data().attachCount.load(), 1);
    EXPECT_STREQ(section->Data().lockName, name_.str().substr(0, 15).c_str());
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    section->Lock().Release();
}

TEST_F(SharedSectionTest, RealLockNameIsStoredWhole) {
    PosixSharedSectionService service;
    const std::string name = std::string(kDefaultLockName) + "-" + name_.str();
    auto section = service.Attach(name);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(std::memcmp(section->Data().lockName, "Global\\QX734_U-", 15), 0);
    EXPECT_EQ(section->Data().lockName[15], '\0');
    section.reset();
    RemoveSharedSection(name);
}

TEST_F(SharedSectionTest, AttachCountFollowsAttachAndDetach) {
    auto first = Attach();
    auto second = Attach();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->Data().attachCount.load(), 2);
    second->Data().scanInProgress.store(1);
    EXPECT_EQ(first->Data().scanInProgress.load(), 1);
    second.reset();
    EXPECT_EQ(first->Data().attachCount.load(), 1);
    EXPECT_EQ(first->Data().scanInProgress.load(), 1);
}

TEST_F(SharedSectionTest, EveryUserMayOpenTheBlock) {
    const mode_t previous = umask(077);
    auto section = Attach();
    umask(previous);
    ASSERT_NE(section, nullptr);
    struct stat status {};
    ASSERT_EQ(stat(("/dev/shm" + SharedObjectName(name_.str())).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666u);
}

TEST_F(SharedSectionTest, LockIsRecursivePerThreadAndOnlyItsOwnerReleasesIt) {
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    DeviceLock& lock = section->Lock();
    auto fromOtherThread = [&lock](bool releaseFirst) {
        LockWait result{};
        std::thread([&] {
            if (releaseFirst)
                lock.Release();
            result = lock.Acquire(0);
            if (result == LockWait::Acquired)
                lock.Release();
        }).join();
        return result;
    };

    ASSERT_EQ(lock.Acquire(0), LockWait::Acquired);
    ASSERT_EQ(lock.Acquire(0), LockWait::Acquired);
    lock.Release();
    EXPECT_EQ(fromOtherThread(false), LockWait::TimedOut) << "one level is still held";
    EXPECT_EQ(fromOtherThread(true), LockWait::TimedOut) << "a stranger's release has no effect";
    lock.Release();
    EXPECT_EQ(fromOtherThread(false), LockWait::Acquired);
    lock.Release();  // not held: no effect
    EXPECT_EQ(fromOtherThread(false), LockWait::Acquired);
}

TEST_F(SharedSectionTest, ThreadThatEndsHoldingTheLockLeavesItAbandoned) {
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    std::thread([&] { ASSERT_EQ(section->Lock().Acquire(0), LockWait::Acquired); }).join();
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Abandoned);
    section->Lock().Release();
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    section->Lock().Release();
}

TEST_F(SharedSectionTest, DetachGivesBackTheLevelsTheCallerHolds) {
    auto section = Attach();
    auto other = Attach();
    ASSERT_NE(section, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    ASSERT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    section.reset();
    LockWait result{};
    std::thread([&] {
        result = other->Lock().Acquire(0);
        other->Lock().Release();
    }).join();
    EXPECT_EQ(result, LockWait::Acquired);
}

TEST_F(SharedSectionTest, SecondProcessTimesOutWhileTheLockIsHeld) {
    auto holder = Helper();
    ASSERT_EQ(holder->Command("acquire 0"), "acquired");
    auto section = Attach();
    ASSERT_NE(section, nullptr);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(section->Lock().Acquire(kLockTimeoutMs), LockWait::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLockTimeoutMs));

    ASSERT_EQ(holder->Command("release"), "released");
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    EXPECT_EQ(holder->Command("acquire 0"), "timedout");
    section->Lock().Release();
    EXPECT_EQ(holder->Command("acquire 0"), "acquired");
}

TEST_F(SharedSectionTest, ScanFlagAndAttachCountAreSharedBetweenProcesses) {
    auto helper = Helper();
    ASSERT_EQ(helper->Command("scan 1"), "ok");
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->Data().scanInProgress.load(), 1) << "a live process keeps the block";
    EXPECT_EQ(section->Data().attachCount.load(), 2);
    section->Data().scanInProgress.store(0);
    EXPECT_EQ(helper->Command("status"), "scan 0 count 2");
    helper.reset();
    EXPECT_EQ(section->Data().attachCount.load(), 1);
}

TEST_F(SharedSectionTest, OwnerThatDiedLeavesTheLockAbandonedThenUsable) {
    auto owner = Helper();
    ASSERT_EQ(owner->Command("acquire 0"), "acquired");
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    owner->Kill();

    EXPECT_EQ(section->Lock().Acquire(kLockTimeoutMs), LockWait::Abandoned);
    auto next = Helper();
    EXPECT_EQ(next->Command("acquire 0"), "timedout") << "the abandoned lock is owned";
    section->Lock().Release();
    EXPECT_EQ(next->Command("acquire 0"), "acquired") << "and its release makes it usable";
    EXPECT_EQ(next->Command("release"), "released");
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    section->Lock().Release();
}

TEST_F(SharedSectionTest, BlockLeftByProcessesThatAllDiedStartsAfresh) {
    auto scanner = Helper();
    auto bystander = Helper();
    ASSERT_EQ(scanner->Command("scan 1"), "ok");
    ASSERT_EQ(scanner->Command("acquire 0"), "acquired");
    ASSERT_EQ(bystander->Command("status"), "scan 1 count 2");
    scanner->Kill();
    bystander->Kill();

    auto section = Attach();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->Data().scanInProgress.load(), 0);
    EXPECT_EQ(section->Data().attachCount.load(), 1);
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    section->Lock().Release();
}

TEST_F(SharedSectionTest, ProcessesAttachingAtOnceAreAllCounted) {
    constexpr int kProcesses = 8;
    std::vector<std::unique_ptr<HelperProcess>> helpers;
    std::vector<std::thread> starters;
    helpers.resize(kProcesses);
    for (int i = 0; i < kProcesses; ++i) {
        starters.emplace_back(
            [&, i] { helpers[i] = std::make_unique<HelperProcess>(name_.str()); });
    }
    for (std::thread& starter : starters)
        starter.join();
    for (auto& helper : helpers)
        ASSERT_EQ(helper->startReply(), "attached");
    EXPECT_EQ(helpers[0]->Command("status"), "scan 0 count " + std::to_string(kProcesses));
}

TEST(SharedObjectNameTest, NamesAreSafeAndDistinct) {
    struct Case {
        std::string lockName;
        std::string objectName;
    };
    const Case cases[] = {
        {"Global\\QX734_U", "/s120.Global_5cQX734_5fU"},
        {"a/b", "/s120.a_2fb"},
        {"a_2fb", "/s120.a_5f2fb"},
        {"..", "/s120._2e_2e"},
        {"", "/s120."},
        {"x-Y-9", "/s120.x-Y-9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SharedObjectName(c.lockName), c.objectName) << c.lockName;

    const std::string longName(300, '\\');
    const std::string hashed = SharedObjectName(longName);
    EXPECT_LE(hashed.size(), 64u);
    EXPECT_EQ(hashed.find('/', 1), std::string::npos);
    EXPECT_NE(hashed, SharedObjectName(longName + "x"));
}

}  // namespace
}  // namespace s120::posix
