// The device lock and the scan flag of POSIX processes, across threads and real processes.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Exercises the device lock, the attach count and the scan flag that attachments to one lock name
// share through a file. Threads and second attachments cover the rules inside one process, while
// helper processes that obey text commands, and can be killed, cover the rules between processes.
// The tests work under a PrivateLockName and look at the file itself through SharedPath. An
// acquire with a timeout of 0 asks for the state at that moment; this longer timeout is for the
// cases that have to wait.
constexpr uint32_t kLockTimeoutMs = 6000;

class SharedSectionTest : public ::testing::Test {
  protected:
    std::unique_ptr<SharedSection> Attach() { return service_.Attach(name_.str()); }
    std::unique_ptr<HelperProcess> Helper() {
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one. A helper that did not attach is still handed to the test,
        // with the failure recorded.
        auto helper = std::make_unique<HelperProcess>(name_.str());
        EXPECT_EQ(helper->startReply(), "attached");
        return helper;
    }

    PrivateLockName name_;
    PosixSharedSectionService service_;
};

std::string SharedPath(const std::string& lockName) {
    // A default LockFileLocation names the shared directory, the one service_ works with, so both
    // sides arrive at the same file.
    return LockFileLocation().sharedDirectory + "/" + LockFileName(lockName);
}

std::string FileText(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so a comparison of its contents fails
    // without an error of its own.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SharedSectionTest, TheFirstAttachCreatesAFileEveryUserMayLock) {
    // A umask of 077 would cut a file created with mode 0666 down to 0600. The exact 0666 expected
    // below shows that the mode does not depend on the umask of whoever comes first. The old mask
    // is restored before the first ASSERT, which could leave the test early.
    const mode_t previous = umask(077);
    auto section = Attach();
    umask(previous);
    ASSERT_NE(section, nullptr);
    struct stat status {};
    // lstat does not follow a symbolic link, so a link in place of the file would fail the S_ISREG
    // check.
    ASSERT_EQ(lstat(SharedPath(name_.str()).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0666u);
    // The explicit length makes the comparison cover eight bytes: seven letters and digits, then
    // the byte 1.
    EXPECT_EQ(FileText(SharedPath(name_.str())).substr(0, 8), std::string("S120LCK\x01", 8));
    EXPECT_FALSE(section->ScanInProgress());
    EXPECT_EQ(section->AttachCount(), 1);
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    section->Lock().Release();
}

TEST_F(SharedSectionTest, AttachCountAndScanFlagFollowAttachAndDetach) {
    auto first = Attach();
    auto second = Attach();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two attachments of one process count as two: the count is of attachments, not of processes.
    EXPECT_EQ(first->AttachCount(), 2);
    ASSERT_TRUE(second->MarkScanInProgress());
    EXPECT_TRUE(first->ScanInProgress());
    EXPECT_TRUE(second->ScanInProgress()) << "its own flag counts as well";
    EXPECT_FALSE(first->MarkScanInProgress()) << "another holder's flag";
    // The call comes from an attachment that does not hold the flag, so it has to be without
    // effect rather than an error.
    first->ClearScanInProgress();
    EXPECT_TRUE(second->ScanInProgress()) << "only its holder clears it";
    second.reset();
    EXPECT_EQ(first->AttachCount(), 1);
    EXPECT_FALSE(first->ScanInProgress()) << "the flag goes with the attachment that held it";
}

TEST_F(SharedSectionTest, TheLastDetachRemovesTheFile) {
    auto first = Attach();
    auto second = Attach();
    ASSERT_NE(second, nullptr);
    first.reset();
    // One detach of two must leave the file, since the second attachment still uses it. It goes
    // with the second, and a later attach under the same name has to succeed without it.
    EXPECT_EQ(access(SharedPath(name_.str()).c_str(), F_OK), 0) << "still in use";
    second.reset();
    EXPECT_NE(access(SharedPath(name_.str()).c_str(), F_OK), 0);
    auto again = Attach();
    ASSERT_NE(again, nullptr) << "a new first process creates it anew";
}

TEST_F(SharedSectionTest, LockIsRecursivePerThreadAndOnlyItsOwnerReleasesIt) {
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    DeviceLock& lock = section->Lock();
    auto fromOtherThread = [&lock](bool releaseFirst) {
        LockWait result{};
        // A thread of its own is needed because the lock is recursive: another acquire on the
        // calling thread would simply succeed. It releases what it acquires, so that it does not
        // end as an owner and leave the lock abandoned. The join makes result readable on return.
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
    // One level is held here. Had the stranger's release counted, the level would have dropped to
    // 0 and the acquire after it would have succeeded.
    EXPECT_EQ(fromOtherThread(true), LockWait::TimedOut) << "a stranger's release has no effect";
    lock.Release();
    EXPECT_EQ(fromOtherThread(false), LockWait::Acquired);
    lock.Release();  // not held: no effect
    EXPECT_EQ(fromOtherThread(false), LockWait::Acquired);
}

TEST_F(SharedSectionTest, ThreadThatEndsHoldingTheLockLeavesItAbandoned) {
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    // The ASSERT inside the lambda ends only the lambda. If the acquire failed, the wait below
    // would not report Abandoned either.
    std::thread([&] { ASSERT_EQ(section->Lock().Acquire(0), LockWait::Acquired); }).join();
    // A thread that has been joined may still be leaving the kernel for a moment; a wait
    // sees it gone.
    EXPECT_EQ(section->Lock().Acquire(kLockTimeoutMs), LockWait::Abandoned);
    // Abandoned means that the caller now owns the lock, so it must release it like any other
    // acquire. The report comes once: the next acquire is an ordinary Acquired.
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
    // The detach happens with two levels still held by this thread; both have to be given back,
    // not just one.
    section.reset();
    LockWait result{};
    // Asked from another thread, because the main thread could re-enter levels it still held and
    // so hide them. The release is harmless if the acquire timed out, as a thread that does not
    // own the lock cannot release it.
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
    // A steady clock is not moved by changes of the system time, so the wait can be compared with
    // the timeout. Only the lower bound is checked; a busy machine may wake the thread later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLockTimeoutMs));

    ASSERT_EQ(holder->Command("release"), "released");
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    // The lock now passes the other way, which shows that the earlier timeout left no trace: this
    // process can own it, shut the helper out and hand it back.
    EXPECT_EQ(holder->Command("acquire 0"), "timedout");
    section->Lock().Release();
    EXPECT_EQ(holder->Command("acquire 0"), "acquired");
}

TEST_F(SharedSectionTest, AScanFlagLastsExactlyAsLongAsItsProcess) {
    auto helper = Helper();
    ASSERT_EQ(helper->Command("scan 1"), "ok");
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->ScanInProgress());
    EXPECT_EQ(section->AttachCount(), 2);
    // This attachment is not the holder, so the clear must change nothing. The helper is asked for
    // its own view, which still shows the flag and both attachments.
    section->ClearScanInProgress();
    EXPECT_EQ(helper->Command("status"), "scan 1 count 2") << "a running owner keeps its flag";
    EXPECT_FALSE(section->MarkScanInProgress());

    helper->Kill();  // killed between setting the scan up and stopping it
    // The helper had no chance to clear its flag or to detach. The flag must still read as free
    // without any wait, and the count must drop from 2 to 1.
    EXPECT_FALSE(section->ScanInProgress()) << "no owner any more: free at once";
    EXPECT_TRUE(section->MarkScanInProgress());
    EXPECT_EQ(section->AttachCount(), 1);
}

TEST_F(SharedSectionTest, OwnerThatDiedLeavesTheLockAbandonedThenUsable) {
    auto owner = Helper();
    ASSERT_EQ(owner->Command("acquire 0"), "acquired");
    // This attachment exists before the owner is killed, so the section stays in use throughout
    // and the death has to be reported. When no attachment is left, the rule is different, as the
    // test after this one shows.
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    owner->Kill();

    // The timeout leaves room for the killed process to disappear; the wait should end as soon as
    // it has.
    EXPECT_EQ(section->Lock().Acquire(kLockTimeoutMs), LockWait::Abandoned);
    auto next = Helper();
    EXPECT_EQ(next->Command("acquire 0"), "timedout") << "the abandoned lock is owned";
    section->Lock().Release();
    EXPECT_EQ(next->Command("acquire 0"), "acquired") << "and its release makes it usable";
    EXPECT_EQ(next->Command("release"), "released");
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    section->Lock().Release();
}

TEST_F(SharedSectionTest, AFileLeftByProcessesThatAllDiedStartsAfresh) {
    auto scanner = Helper();
    auto bystander = Helper();
    ASSERT_EQ(scanner->Command("scan 1"), "ok");
    ASSERT_EQ(scanner->Command("acquire 0"), "acquired");
    ASSERT_EQ(bystander->Command("status"), "scan 1 count 2");
    scanner->Kill();
    bystander->Kill();
    // Killed processes do not detach, so the file must still be there. Without this check the
    // attach below could pass merely by creating a new file.
    ASSERT_EQ(access(SharedPath(name_.str()).c_str(), F_OK), 0) << "nobody removed it";

    auto section = Attach();
    ASSERT_NE(section, nullptr);
    EXPECT_FALSE(section->ScanInProgress());
    // The count is 1 and not 3: the two dead attachments are dropped along with the flag and the
    // lock they left.
    EXPECT_EQ(section->AttachCount(), 1);
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired)
        << "the holder of a lock that nobody uses any more does not make it abandoned";
    section->Lock().Release();
}

TEST_F(SharedSectionTest, ProcessesAttachingAtOnceAreAllCounted) {
    constexpr int kProcesses = 8;
    std::vector<std::unique_ptr<HelperProcess>> helpers;
    std::vector<std::thread> starters;
    // Sized before the threads start, so that each one writes to its own element and the vector
    // does not move under them.
    helpers.resize(kProcesses);
    for (int i = 0; i < kProcesses; ++i) {
        starters.emplace_back(
            [&, i] { helpers[i] = std::make_unique<HelperProcess>(name_.str()); });
    }
    for (std::thread& starter : starters)
        starter.join();
    // The replies are checked after the joins, on the main thread, where a failed ASSERT ends the
    // test and not just a starter thread.
    for (auto& helper : helpers)
        ASSERT_EQ(helper->startReply(), "attached");
    EXPECT_EQ(helpers[0]->Command("status"), "scan 0 count " + std::to_string(kProcesses));
}

// A file that the system provides in a directory of its own is used instead of one in the
// shared directory, whoever comes first, and it stays when the last process goes.
TEST(SystemLockFileTest, IsPreferredAndNeverRemoved) {
    // An array and not a literal pointer, because mkdtemp writes the final name into it. The
    // directory starts with mode 0700; 0755 lets others enter it but not write.
    char pattern[] = "/tmp/s120-system-XXXXXX";
    const std::string directory = mkdtemp(pattern);
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    test::PrivateLockName name;
    const std::string file = directory + "/" + LockFileName(name.str());
    // The file is there, empty, before the first attach, which has to accept it and set it up. The
    // temporary stream closes it at the end of the statement.
    std::ofstream(file) << "";
    LockFileLocation location;
    location.systemDirectory = directory;
    PosixSharedSectionService service(location);
    {
        // Both attachments end with this block, so the check after it sees the file once the last
        // user has gone.
        auto first = service.Attach(name.str());
        auto second = service.Attach(name.str());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->AttachCount(), 2);
        ASSERT_EQ(first->Lock().Acquire(0), LockWait::Acquired);
        EXPECT_EQ(second->Lock().Acquire(0), LockWait::TimedOut) << "one lock for both";
        first->Lock().Release();
        EXPECT_NE(access(SharedPath(name.str()).c_str(), F_OK), 0) << "nothing in /dev/shm";
    }
    EXPECT_EQ(access(file.c_str(), F_OK), 0);

    // A system directory that others could write into is not trusted with the lock.
    ASSERT_EQ(chmod(directory.c_str(), 0777), 0);
    // The file is still in place and only the directory's mode has changed. The attach must fail
    // outright rather than fall back to the shared directory, where other processes would not find
    // the same lock.
    EXPECT_EQ(service.Attach(name.str()), nullptr);
    // rmdir removes only an empty directory, so the file has to go first.
    unlink(file.c_str());
    rmdir(directory.c_str());
}

TEST(LockFileNameTest, NamesAreSafeAndDistinct) {
    struct Case {
        std::string lockName;
        std::string fileName;
    };
    // Letters, digits and '-' stay; other bytes become '_' and two hex digits, such as '/' to _2f.
    // The underscore is escaped too, otherwise "a/b" and "a_2fb" would both become a_2fb and share
    // a lock.
    const Case cases[] = {
        {"Global\\QX734_U", "s120.Global_5cQX734_5fU.lock"},
        {"a/b", "s120.a_2fb.lock"},
        {"a_2fb", "s120.a_5f2fb.lock"},
        {"..", "s120._2e_2e.lock"},
        {"", "s120..lock"},
        {"x-Y-9", "s120.x-Y-9.lock"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LockFileName(c.lockName), c.fileName) << c.lockName;

    // Escaped in full, 300 backslashes would take 900 characters. A long name gets a bounded form
    // instead, which must still differ when the name grows by one character.
    const std::string longName(300, '\\');
    const std::string hashed = LockFileName(longName);
    EXPECT_LE(hashed.size(), 64u);
    EXPECT_EQ(hashed.find('/'), std::string::npos);
    EXPECT_NE(hashed, LockFileName(longName + "x"));
}

}  // namespace
}  // namespace s120::posix
