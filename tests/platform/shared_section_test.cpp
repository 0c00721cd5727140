// The device lock and the scan flag of POSIX processes, across threads and real processes.
#include <fcntl.h>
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

// Exercises the device lock and scan flag between attachments, threads and helper processes that
// are driven by text commands. A service attaches by lock name, and the attachment carries a
// recursive lock, a scan flag and a count of attachments. The fixture's tests use a service with
// its default location, while later ones pass a directory of their own, with or without a lock
// file whose record locks reach across network namespaces. A helper has to answer that it is
// attached before a test relies on it. The last test checks how lock names become file names.
constexpr uint32_t kLockTimeoutMs = 6000;

// A new fixture is built for each test, and with it a new lock name. Attach and Helper both use
// that name, so the test process and its helpers meet at one lock.
class SharedSectionTest : public ::testing::Test {
  protected:
    std::unique_ptr<SharedSection> Attach() { return service_.Attach(name_.str()); }
    // Checking the start reply here means the helper counts as attached by the time the caller
    // goes on. It is an EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    std::unique_ptr<HelperProcess> Helper() {
        auto helper = std::make_unique<HelperProcess>(name_.str());
        EXPECT_EQ(helper->startReply(), "attached");
        return helper;
    }

    PrivateLockName name_;
    PosixSharedSectionService service_;
};

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether some open file holds a record lock on `byte` of the file at `path`.
bool RecordLocked(const std::string& path, off_t byte) {
    // The query asks about a write lock, which needs a descriptor open for writing. A file that
    // cannot be opened counts as unlocked.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Zeroing the structure matters: the F_OFD commands require l_pid to be 0.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    // The kernel sets l_type to F_UNLCK when nothing conflicts. A write lock conflicts with read
    // and write locks alike, and the new descriptor is an owner of its own, so locks held
    // elsewhere in this same process show up too.
    const bool locked = fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    close(fd);
    return locked;
}

// A directory as the system's /run/s120 is (root's, 0755), removed with what it holds.
class SystemDirectory {
  public:
    SystemDirectory() {
        char pattern[] = "/tmp/s120-system-XXXXXX";
        path_ = mkdtemp(pattern);
        // Set explicitly, because mkdtemp gives 0700.
        chmod(path_.c_str(), 0755);
    }
    // Knows just the file that Install made; without one the unlink simply fails. Anything else a
    // test puts into the directory must be removed by that test, or rmdir fails.
    ~SystemDirectory() {
        unlink(file_.c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    // Installs the lock file of `lockName` as the tmpfiles.d rule does (mode 0666).
    std::string Install(const std::string& lockName) {
        file_ = path_ + "/" + LockFileName(lockName);
        // O_EXCL makes a second installation under the same name fail instead of reusing the file.
        const int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        EXPECT_GE(fd, 0);
        // The mode given to open is reduced by the umask, so 0666 would become 0644 under 022.
        // fchmod restores the full mode.
        fchmod(fd, 0666);
        close(fd);
        return file_;
    }
    LockFileLocation location() const { return LockFileLocation{path_}; }

  private:
    std::string path_;
    std::string file_;
};

TEST_F(SharedSectionTest, TheLockPutsNothingInTheFileSystem) {
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    EXPECT_NE(access(("/dev/shm/" + LockFileName(name_.str())).c_str(), F_OK), 0);
    EXPECT_FALSE(section->ScanInProgress());
    EXPECT_EQ(section->AttachCount(), 1);
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    section->Lock().Release();
}

TEST_F(SharedSectionTest, AttachCountAndScanFlagFollowAttachAndDetach) {
    // Two attachments within one process count separately, and each is an owner of its own for the
    // scan flag.
    auto first = Attach();
    auto second = Attach();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->AttachCount(), 2);
    ASSERT_TRUE(second->MarkScanInProgress());
    EXPECT_TRUE(first->ScanInProgress());
    EXPECT_TRUE(second->ScanInProgress()) << "its own flag counts as well";
    EXPECT_FALSE(first->MarkScanInProgress()) << "another holder's flag";
    first->ClearScanInProgress();
    EXPECT_TRUE(second->ScanInProgress()) << "only its holder clears it";
    // Detaching takes the count from 2 to 1 and drops the flag, without any call to clear it.
    second.reset();
    EXPECT_EQ(first->AttachCount(), 1);
    EXPECT_FALSE(first->ScanInProgress()) << "the flag goes with the attachment that held it";
}

TEST_F(SharedSectionTest, LockIsRecursivePerThreadAndOnlyItsOwnerReleasesIt) {
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    DeviceLock& lock = section->Lock();
    // Tries the lock from a fresh thread, because the calling thread may simply enter again. A
    // successful take is released before the thread ends, or the next taker would find the lock
    // abandoned.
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
    // Two takes and one release leave one level, so other threads are still shut out. The release
    // further down brings it to zero.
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
    // The thread ends without releasing. The ASSERT inside the lambda leaves only the lambda when
    // it fails, so the check below is still reached.
    std::thread([&] { ASSERT_EQ(section->Lock().Acquire(0), LockWait::Acquired); }).join();
    // A thread that has been joined may still be leaving the kernel for a moment; a wait
    // sees it gone.
    EXPECT_EQ(section->Lock().Acquire(kLockTimeoutMs), LockWait::Abandoned);
    // An abandoned lock has still been granted, so it needs a release like any other. The next
    // take is an ordinary one, which shows that the abandonment is reported once.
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
    // Both levels taken above are given back by destroying the attachment, with no Release call.
    section.reset();
    LockWait result{};
    // Another thread has to ask, since recursion could let this one in even if a level were still
    // held.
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

    // The steady clock is not moved by changes of the system time, so the measured wait can be
    // trusted.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(section->Lock().Acquire(kLockTimeoutMs), LockWait::TimedOut);
    // Just a lower bound is checked: giving up before the 6000 ms are over is wrong, while waking
    // late on a busy machine is not.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLockTimeoutMs));

    ASSERT_EQ(holder->Command("release"), "released");
    // A timeout of 0 means the release must already have taken effect when the helper answers. The
    // lock then changes hands in both directions.
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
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
    // One attachment is the helper's and the other is this process's own.
    EXPECT_EQ(section->AttachCount(), 2);
    section->ClearScanInProgress();
    EXPECT_EQ(helper->Command("status"), "scan 1 count 2") << "a running owner keeps its flag";
    EXPECT_FALSE(section->MarkScanInProgress());

    helper->Kill();  // killed between setting the scan up and stopping it
    EXPECT_FALSE(section->ScanInProgress()) << "no owner any more: free at once";
    EXPECT_TRUE(section->MarkScanInProgress());
    // The dead helper's attachment has left the count as well, although no detach code ran in it.
    EXPECT_EQ(section->AttachCount(), 1);
}

TEST_F(SharedSectionTest, ALockWhoseOwnerDiedIsFreeAtOnce) {
    auto owner = Helper();
    ASSERT_EQ(owner->Command("acquire 0"), "acquired");
    auto section = Attach();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::TimedOut);
    owner->Kill();

    // A lock left by a dead process comes back as Acquired, unlike one left by a finished thread,
    // which is reported as Abandoned. The zero timeout demands that it is free as soon as Kill
    // returns.
    EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
    // A process started after the death has to meet the same lock that this one now holds.
    auto next = Helper();
    EXPECT_EQ(next->Command("acquire 0"), "timedout");
    section->Lock().Release();
    EXPECT_EQ(next->Command("acquire 0"), "acquired");
    EXPECT_EQ(next->Command("release"), "released");
}

// Processes killed with the lock, the scan flag and their attach slots held leave nothing that
// the next process finds: with the system's file and without it.
TEST(KilledProcessesTest, LeaveNothingBehind) {
    // The same expectations hold in both arrangements, so the lock file must not keep any state of
    // its own after a kill.
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "with the system's file" : "without it");
        test::PrivateLockName name;
        SystemDirectory directory;
        if (withFile)
            directory.Install(name.str());
        // The helpers are declared after the directory and so are destroyed before it, which keeps
        // the directory in place for as long as they live.
        HelperProcess scanner(name.str(), directory.path());
        HelperProcess bystander(name.str(), directory.path());
        ASSERT_EQ(scanner.startReply(), "attached");
        ASSERT_EQ(bystander.startReply(), "attached");
        ASSERT_EQ(scanner.Command("scan 1"), "ok");
        ASSERT_EQ(scanner.Command("acquire 0"), "acquired");
        ASSERT_EQ(bystander.Command("status"), "scan 1 count 2");
        scanner.Kill();
        bystander.Kill();

        // The service is created after both kills, so it starts with no knowledge of the dead
        // processes. A count of 1 below is its own attachment alone.
        PosixSharedSectionService service(directory.location());
        auto section = service.Attach(name.str());
        ASSERT_NE(section, nullptr);
        EXPECT_FALSE(section->ScanInProgress());
        EXPECT_EQ(section->AttachCount(), 1);
        EXPECT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
        section->Lock().Release();
        EXPECT_TRUE(section->MarkScanInProgress());
    }
}

TEST_F(SharedSectionTest, ProcessesAttachingAtOnceAreAllCounted) {
    constexpr int kProcesses = 8;
    std::vector<std::unique_ptr<HelperProcess>> helpers;
    std::vector<std::thread> starters;
    // The vector gets its full size before the threads start, so each writes to a slot of its own
    // and nothing is moved under them.
    helpers.resize(kProcesses);
    for (int i = 0; i < kProcesses; ++i) {
        // The index is captured by value, since the loop goes on changing it while the thread
        // runs.
        starters.emplace_back(
            [&, i] { helpers[i] = std::make_unique<HelperProcess>(name_.str()); });
    }
    for (std::thread& starter : starters)
        starter.join();
    for (auto& helper : helpers)
        ASSERT_EQ(helper->startReply(), "attached");
    // All eight helpers are still alive here and the test process does not attach, so the count is
    // exactly 8.
    EXPECT_EQ(helpers[0]->Command("status"), "scan 0 count " + std::to_string(kProcesses));
}

// The system's file joins processes that do not share a network namespace, and so not the
// lock's socket names; without it such processes have a lock each.
TEST(SystemLockFileTest, JoinsProcessesOfOtherNetworkNamespaces) {
    for (const bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "with the system's file" : "without it");
        test::PrivateLockName name;
        SystemDirectory directory;
        std::string file;
        if (withFile)
            file = directory.Install(name.str());
        // The last argument starts the helper in a network namespace of its own. Where that is not
        // possible it answers no-namespace and the test is skipped.
        HelperProcess apart(name.str(), directory.path(), true);
        if (apart.startReply() == "no-namespace")
            GTEST_SKIP() << "no network namespaces here";
        ASSERT_EQ(apart.startReply(), "attached");
        PosixSharedSectionService service(directory.location());
        auto section = service.Attach(name.str());
        ASSERT_NE(section, nullptr);

        ASSERT_EQ(apart.Command("acquire 0"), "acquired");
        // With the file the two exclude each other. Without it both hold a lock at the same
        // moment, because their socket names are not shared.
        EXPECT_EQ(section->Lock().Acquire(0), withFile ? LockWait::TimedOut : LockWait::Acquired);
        // Needed when the take succeeded. After a timeout nothing is held, and the release has no
        // effect.
        section->Lock().Release();
        ASSERT_EQ(apart.Command("release"), "released");
        ASSERT_EQ(apart.Command("scan 1"), "ok");
        // The flag follows the same rule as the lock: it is seen across namespaces through the
        // file and not otherwise.
        EXPECT_EQ(section->ScanInProgress(), withFile);
        ASSERT_EQ(apart.Command("scan 0"), "ok");
        EXPECT_FALSE(section->ScanInProgress());

        if (withFile) {
            ASSERT_EQ(section->Lock().Acquire(0), LockWait::Acquired);
            // Byte 0 of the file stands for the lock, and byte 1, looked at in the next test, for
            // the scan flag.
            EXPECT_TRUE(RecordLocked(file, 0));
            EXPECT_EQ(apart.Command("acquire 0"), "timedout");
            section->Lock().Release();
            EXPECT_FALSE(RecordLocked(file, 0));
            EXPECT_EQ(FileText(file), "") << "nothing is written into the file";
        }
    }
}

// Installing the file while processes run: those that came before take it up at their next
// lock, and all of them hold one lock throughout.
TEST(SystemLockFileTest, AFileInstalledWhileProcessesRunKeepsOneLock) {
    test::PrivateLockName name;
    SystemDirectory directory;
    char pattern[] = "/tmp/s120-witness-XXXXXX";
    const std::string witnessDirectory = mkdtemp(pattern);
    const std::string witness = witnessDirectory + "/holder";

    // All five slots first: the threads below read the vector while later helpers join it.
    std::vector<std::unique_ptr<HelperProcess>> helpers(5);
    for (int i = 0; i < 3; ++i)
        helpers[i] = std::make_unique<HelperProcess>(name.str(), directory.path());
    // Sized in advance like the helpers, since the threads store their answers here side by side.
    std::vector<std::string> replies(5);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] { replies[i] = helpers[i]->Command("hammer 300 " + witness); });
    }
    // Gives the first three helpers time to be in the middle of their takes, so the file appears
    // while the lock is in use.
    usleep(20'000);
    const std::string file = directory.Install(name.str());
    // These two start with the file in place and compete with the three that began without it.
    // That mixture is where two separate locks could arise.
    for (int i = 3; i < 5; ++i) {
        helpers[i] = std::make_unique<HelperProcess>(name.str(), directory.path());
        threads.emplace_back([&, i] { replies[i] = helpers[i]->Command("hammer 300 " + witness); });
    }
    // The replies are complete only after the joins, so they are read afterwards.
    for (std::thread& thread : threads)
        thread.join();
    // The part from " longest" on varies from run to run and is cut off. What remains must say
    // that all 300 takes succeeded, none was refused and no two holders overlapped.
    for (const std::string& reply : replies)
        EXPECT_EQ(reply.substr(0, reply.find(" longest")), "taken 300 refused 0 overlaps 0");

    // The first of them now holds the file's byte with the lock, and the scan flag's with the
    // flag, so that processes of other network namespaces see them too.
    ASSERT_EQ(helpers[0]->Command("acquire 0"), "acquired");
    EXPECT_TRUE(RecordLocked(file, 0));
    ASSERT_EQ(helpers[0]->Command("release"), "released");
    ASSERT_EQ(helpers[0]->Command("scan 1"), "ok");
    EXPECT_TRUE(RecordLocked(file, 1));
    // The witness path is a directory, so it is removed with rmdir, and before the directory that
    // contains it.
    rmdir(witness.c_str());
    rmdir(witnessDirectory.c_str());
}

// What cannot or may not be used at the path leaves the lock to the sockets: a file in a
// directory that others may write into, or something other than a plain file of root's.
TEST(SystemLockFileTest, WhatMayNotBeUsedIsLeftAloneAndTheLockWorks) {
    struct Case {
        const char* what;
        mode_t directoryMode;
        bool fifo;
    };
    const Case cases[] = {
        {"a file in a directory that everybody may write into", 0777, false},
        {"a FIFO", 0755, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::PrivateLockName name;
        SystemDirectory directory;
        const std::string path = directory.path() + "/" + LockFileName(name.str());
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        } else {
            directory.Install(name.str());
        }
        // Set last, after the file is in place, and by chmod so that the umask does not narrow
        // 0777.
        ASSERT_EQ(chmod(directory.path().c_str(), c.directoryMode), 0);
        PosixSharedSectionService service(directory.location());
        auto first = service.Attach(name.str());
        auto second = service.Attach(name.str());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(first->Lock().Acquire(0), LockWait::Acquired);
        // The second attachment asks from another thread, because the thread that holds the lock
        // could enter it again. The timeout shows that the lock still excludes others without the
        // file.
        std::thread([&] { EXPECT_EQ(second->Lock().Acquire(0), LockWait::TimedOut); }).join();
        // No record lock on byte 0 while the lock is held shows that the plain file was not taken
        // up.
        if (!c.fifo) {
            EXPECT_FALSE(RecordLocked(path, 0));
        }
        first->Lock().Release();
        // The FIFO was not made by Install, so the directory's destructor does not know it and
        // could not remove the directory. For the installed file the destructor's own unlink then
        // just fails.
        unlink(path.c_str());
    }
}

// No descriptor left (too many open files): every take is refused at once rather than waited
// for, the flag counts as set, an attach fails; all of it works again once descriptors are
// free.
TEST(SystemLockFileTest, RunningOutOfDescriptorsRefusesAndRecovers) {
#ifdef S120_UNDEFINED_SANITIZER
    // Its check of an object's dynamic type probes memory through a pipe, which fails without
    // a descriptor, and reports every virtual call then.
    GTEST_SKIP() << "the undefined-behaviour sanitizer needs descriptors of its own";
#endif
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "with the system's file" : "without it");
        test::PrivateLockName name;
        SystemDirectory directory;
        if (withFile)
            directory.Install(name.str());
        // Descriptors are used up in the helper process, so the test process keeps its own and can
        // go on talking to it.
        HelperProcess helper(name.str(), directory.path());
        ASSERT_EQ(helper.startReply(), "attached");
        // The reply carries more text after this word, so just its beginning is compared.
        ASSERT_EQ(helper.Command("exhaust").rfind("exhausted ", 0), 0u);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(helper.Command("acquire 6000"), "failed");
        // The helper was allowed to wait 6000 ms. An answer within 1000 ms shows that the failure
        // was reported at once and the timeout not sat out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_EQ(helper.Command("scan 1"), "refused");
        // Six characters cover the flag and leave the count out. The flag reads as set although
        // the helper was refused it just before.
        EXPECT_EQ(helper.Command("status").substr(0, 6), "scan 1");
        EXPECT_EQ(helper.Command("relieve"), "relieved");
        // The helper detaches while it has descriptors again and then uses them up a second time,
        // so that the following attach is what fails.
        EXPECT_EQ(helper.Command("detach"), "detached");
        ASSERT_EQ(helper.Command("exhaust").rfind("exhausted ", 0), 0u);
        EXPECT_EQ(helper.Command("attach"), "attach-failed");

        EXPECT_EQ(helper.Command("relieve"), "relieved");
        EXPECT_EQ(helper.Command("attach"), "attached");
        EXPECT_EQ(helper.Command("acquire 0"), "acquired");
        EXPECT_EQ(helper.Command("release"), "released");
        EXPECT_EQ(helper.Command("scan 1"), "ok");
        // The count is 1, so the failed attach and the earlier detach left no slot behind.
        EXPECT_EQ(helper.Command("status"), "scan 1 count 1");
    }
}

TEST(LockFileNameTest, NamesAreSafeAndDistinct) {
    struct Case {
        std::string lockName;
        std::string fileName;
    };
    // Letters, digits and hyphens stay, and other characters become an underscore and two hex
    // digits: a backslash is 5c, a slash 2f and a dot 2e. The underscore is escaped too, as 5f,
    // which keeps a/b (a_2fb) and a_2fb (a_5f2fb) apart.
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

    // Escaped in full, 300 backslashes would give 900 characters, far above the usual limit of 255
    // for a file name. Such names have to be shortened.
    const std::string longName(300, '\\');
    const std::string hashed = LockFileName(longName);
    EXPECT_LE(hashed.size(), 64u);
    EXPECT_EQ(hashed.find('/'), std::string::npos);
    // The two names differ only in their last character, so simply cutting them off would make
    // them equal and let two locks share a file.
    EXPECT_NE(hashed, LockFileName(longName + "x"));
}

}  // namespace
}  // namespace s120::posix
