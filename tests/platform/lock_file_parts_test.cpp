// The pieces under the POSIX lock: record locks on the system's file, names held in the
// abstract socket namespace, and the scan flag's claim protocol for memory that processes
// share.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/posix/lock_socket.h"
#include "platform/posix/record_lock.h"
#include "platform/scan_claim.h"

namespace s120::posix {
namespace {

TEST(RecordLockTest, LocksOfOtherOpenFilesConflict) {
    char pattern[] = "/tmp/s120-record-lock-XXXXXX";
    const int self = mkstemp(pattern);
    ASSERT_GE(self, 0);
    const int other = open(pattern, O_RDWR);
    ASSERT_EQ(TryLockByte(self, 0, true), ByteLock::Taken);
    EXPECT_EQ(TryLockByte(self, 0, true), ByteLock::Taken) << "its own lock again";
    EXPECT_EQ(TryLockByte(other, 0, false), ByteLock::Busy);
    EXPECT_EQ(ByteLockedElsewhere(other, 0), true);
    EXPECT_EQ(ByteLockedElsewhere(self, 0), false);
    EXPECT_EQ(TryLockByte(other, 1, true), ByteLock::Taken) << "another byte";
    UnlockByte(self, 0);
    EXPECT_EQ(TryLockByte(other, 0, true), ByteLock::Taken);
    close(other);  // the kernel drops its locks with its last descriptor
    EXPECT_EQ(ByteLockedElsewhere(self, 0), false);
    close(self);
    unlink(pattern);
}

TEST(LockSocketTest, NamesAreShortAndDistinct) {
    EXPECT_EQ(LockSocketName("Global\\QX734_U", "device"), "s120/Global_5cQX734_5fU/device");
    EXPECT_NE(LockSocketName("a/b", "scan"), LockSocketName("a_2fb", "scan"));
    const std::string longName(300, 'x');
    const std::string hashed = LockSocketName(longName, "slot/1023");
    EXPECT_LE(hashed.size(), 40u) << "an address holds 107 bytes";
    EXPECT_NE(hashed, LockSocketName(longName + "x", "slot/1023"));
    EXPECT_NE(LockSocketName(std::string(63, 'y'), "d"), LockSocketName(std::string(64, 'y'), "d"));
}

TEST(LockSocketTest, ANameIsHeldByOneSocketUntilItCloses) {
    const std::string name = LockSocketName("s120-test-" + std::to_string(getpid()), "device");
    EXPECT_EQ(NameHeld(name), false);
    NameHold first;
    NameHold second;
    ASSERT_EQ(first.TryHold(name), ByteLock::Taken);
    EXPECT_EQ(first.TryHold(name), ByteLock::Taken) << "held already";
    EXPECT_EQ(second.TryHold(name), ByteLock::Busy);
    EXPECT_EQ(NameHeld(name), true);
    NameHold moved = std::move(first);
    EXPECT_FALSE(first.held());
    EXPECT_EQ(second.TryHold(name), ByteLock::Busy) << "moving keeps the hold";
    moved.Release();
    EXPECT_EQ(NameHeld(name), false);
    EXPECT_EQ(second.TryHold(name), ByteLock::Taken);
    NameProbe probe;
    EXPECT_EQ(probe.Held(name), true);
    EXPECT_EQ(probe.Held(name + "x"), false);
    EXPECT_EQ(probe.Held(name), true) << "one probe asks about many names";
}

// Identities 1..n; a test decides which of them still run.
struct FakeProcesses {
    std::set<uint64_t> running;
    // The claim functions call this to ask whether an owner still runs, so erasing an identity
    // stands for the end of its process.
    bool operator()(uint64_t identity) const { return running.count(identity) != 0; }
};

TEST(ScanClaimTest, AClaimIsHeldUntilItsOwnerReleasesItOrEnds) {
    SharedData data{};
    FakeProcesses processes{{1, 2}};
    EXPECT_FALSE(ScanClaimHeld(data, 1, processes));
    ASSERT_TRUE(ClaimScan(data, 1, processes));
    EXPECT_EQ(data.scanInProgress.load(), 1);
    EXPECT_TRUE(ScanClaimHeld(data, 2, processes));
    EXPECT_FALSE(ClaimScan(data, 2, processes));
    ReleaseScanClaim(data, 2);  // not its claim
    EXPECT_TRUE(ScanClaimHeld(data, 2, processes));
    // Claims are not counted: after this second success, a single release is enough to free the
    // flag.
    EXPECT_TRUE(ClaimScan(data, 1, processes)) << "its own claim again";
    ReleaseScanClaim(data, 1);
    EXPECT_FALSE(ScanClaimHeld(data, 2, processes));

    ASSERT_TRUE(ClaimScan(data, 1, processes));
    processes.running.erase(1);
    // The flag and owner are still set when the owner ends. It is this query that finds the owner
    // gone and clears both, which the next two lines check.
    EXPECT_FALSE(ScanClaimHeld(data, 2, processes)) << "its owner has ended";
    EXPECT_EQ(data.scanInProgress.load(), 0);
    EXPECT_EQ(data.scanOwner.load(), 0u);
    EXPECT_TRUE(ClaimScan(data, 2, processes));
}

TEST(ScanClaimTest, ClaimantsAtOnceNeverHoldTogether) {
    SharedData data{};
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    // With every owner reported as running, no claim may be taken over, so any overlap would come
    // from the claim protocol itself.
    auto allRunning = [](uint64_t) { return true; };
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> claims{0};
    std::vector<std::thread> threads;
    // Identities start at 1 because an owner of 0 means that nobody holds the claim.
    for (uint64_t self = 1; self <= kThreads; ++self) {
        threads.emplace_back([&, self] {
            for (int round = 0; round < kRounds; ++round) {
                // A refused round is skipped and not retried, so the number of claims varies from
                // run to run and the test can only ask for more than none.
                if (!ClaimScan(data, self, allRunning))
                    continue;
                // fetch_add returns the count from before the addition, so anything but 0 means
                // another thread was inside at the same moment.
                if (holders.fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                claims.fetch_add(1);
                // The count has to drop before the release. In the other order the next claimant
                // could enter while it still stood at 1 and be recorded as an overlap that never
                // happened.
                holders.fetch_sub(1);
                ReleaseScanClaim(data, self);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(claims.load(), 0);
    EXPECT_EQ(data.scanInProgress.load(), 0);
}

}  // namespace
}  // namespace s120::posix
