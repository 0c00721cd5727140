// The pieces under the POSIX lock file: what its bytes may say, the process identity, the
// kernel's lock table, and the scan flag's claim protocol for memory that processes share.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/posix/lock_file_block.h"
#include "platform/posix/process_identity.h"
#include "platform/posix/record_lock.h"
#include "platform/scan_claim.h"

namespace s120::posix {
namespace {

// Joins the parts without gaps, so the scan record lands where the decoder looks for it only if
// the header and holder part ends exactly at kScanOwnerOffset.
std::vector<uint8_t> Bytes(std::initializer_list<std::span<const uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (auto part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LockFileBlockTest, OnlyWhatIsThereAndWellFormedCounts) {
    const ProcessIdentity holder{4242, 987654321};
    const ProcessIdentity scanner{77, 5};
    const auto header = HeaderAndHolder("Global\\QX734_U", holder);
    const auto scanRecord = ScanOwnerRecord(scanner);
    const std::vector<uint8_t> whole = Bytes({header, scanRecord});

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool recognised;
        std::optional<ProcessIdentity> holder;
        std::optional<ProcessIdentity> scanOwner;
    };
    // Each damaged copy differs from the whole block in one field, so a changed result points to
    // that field.
    std::vector<uint8_t> badMagic = whole;
    // Both records stay intact here, yet neither may be reported, because nothing counts behind a
    // header that is not recognised.
    badMagic[7] = 2;  // another layout
    std::vector<uint8_t> noPid = whole;
    // The process ID follows the four tag bytes of the record. Clearing it drops the holder but
    // not the scan owner, as each record is judged by itself.
    std::memset(noPid.data() + kHolderOffset + 4, 0, 4);
    std::vector<uint8_t> badTag = whole;
    badTag[kScanOwnerOffset] ^= 0xFF;
    const auto fresh = FreshBlock("x");
    const Case cases[] = {
        {"nothing (a truncated file)", {}, false, std::nullopt, std::nullopt},
        {"the header only", std::vector<uint8_t>(header.begin(), header.begin() + kHolderOffset),
         true, std::nullopt, std::nullopt},
        {"a record cut short", std::vector<uint8_t>(whole.begin(), whole.begin() + 30), true,
         std::nullopt, std::nullopt},
        {"everything", whole, true, holder, scanner},
        {"another layout's header", badMagic, false, std::nullopt, std::nullopt},
        {"a holder without a process ID", noPid, true, std::nullopt, scanner},
        {"a record with the wrong tag", badTag, true, holder, std::nullopt},
        {"a fresh block", std::vector<uint8_t>(fresh.begin(), fresh.end()), true, std::nullopt,
         std::nullopt},
        {"garbage", std::vector<uint8_t>(kBlockBytes, 0xA5), false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BlockContents contents = DecodeBlock(c.bytes);
        EXPECT_EQ(contents.recognised, c.recognised);
        EXPECT_EQ(contents.holder, c.holder);
        EXPECT_EQ(contents.scanOwner, c.scanOwner);
    }
}

TEST(LockFileBlockTest, TheLockNameIsCutTo15Characters) {
    // The name has 23 characters and starts at byte 8. Its first 15 fill bytes 8 to 22, and byte
    // 23 must remain zero to end the string.
    const auto block = FreshBlock("Global\\QX734_U-and-more");
    EXPECT_EQ(std::memcmp(block.data() + 8, "Global\\QX734_U-", 15), 0);
    EXPECT_EQ(block[8 + 15], 0);
}

TEST(ProcessIdentityTest, StartTimeIsFoundBehindAnyCommandName) {
    // Fields 3 to 21 as numbers 3..21, then the start time 123456 in field 22.
    std::string tail;
    for (int field = 3; field <= 21; ++field) {
        tail += ' ';
        tail += std::to_string(field);
    }
    // Because each filler holds its own field number, a count that is off by one gives 21 or 23
    // instead of the start time.
    tail += " 123456 23 24";
    struct Case {
        std::string stat;
        std::optional<uint64_t> ticks;
    };
    // In the second case, counting from the first closing parenthesis would shift the fields by
    // three and give 19, so the last parenthesis has to be the one that ends the name. The third
    // case stops at field 5 and has no start time to find.
    const Case cases[] = {
        {"17 (scanner)" + tail, 123456},
        {"17 (a) (b c) d)" + tail, 123456},  // a name with blanks and parentheses
        {"17 (short) S 1 2", std::nullopt},
        {"17 no parentheses" + tail, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartTicksFromStat(c.stat), c.ticks) << c.stat;

    // The kernel reuses process IDs, so the start time is what tells this process from a later one
    // with the same ID.
    const ProcessIdentity self = CurrentProcessIdentity();
    EXPECT_EQ(self.pid, static_cast<uint32_t>(getpid()));
    EXPECT_NE(self.startTicks, 0u);
}

TEST(RecordLockTest, LocksOfOtherOpenFilesAreCounted) {
    char pattern[] = "/tmp/s120-record-lock-XXXXXX";
    const int self = mkstemp(pattern);
    ASSERT_GE(self, 0);
    // Each open gives a separate open file. One process can play several lock holders this way
    // only because the locks belong to the open file and not to the process.
    std::vector<int> others;
    for (int i = 0; i < 4; ++i)
        others.push_back(open(pattern, O_RDWR));
    EXPECT_EQ(CountLocksElsewhere(self, 10, 99), 0);
    ASSERT_EQ(TryLockByte(self, 50, true), ByteLock::Taken);
    EXPECT_EQ(CountLocksElsewhere(self, 10, 99), 0) << "its own lock does not count";
    ASSERT_EQ(TryLockByte(others[0], 10, true), ByteLock::Taken);
    ASSERT_EQ(TryLockByte(others[1], 99, false), ByteLock::Taken);
    ASSERT_EQ(TryLockByte(others[2], 60, true), ByteLock::Taken);
    ASSERT_EQ(TryLockByte(others[2], 61, true), ByteLock::Taken);  // joins into one lock
    EXPECT_EQ(TryLockByte(others[3], 10, true), ByteLock::Busy);
    // The three are byte 10, byte 99 and the joined range 60 to 61. The refused attempt on byte 10
    // adds nothing, and the lock on byte 50 belongs to the asker.
    EXPECT_EQ(CountLocksElsewhere(self, 10, 99), 3);
    // Both bounds are inclusive, so narrowing the range by one at each end loses bytes 10 and 99
    // and leaves only the joined lock.
    EXPECT_EQ(CountLocksElsewhere(self, 11, 98), 1);
    EXPECT_EQ(ByteLockedElsewhere(self, 99), true);
    EXPECT_EQ(ByteLockedElsewhere(others[1], 99), false);
    close(others[0]);  // the kernel drops its lock with its last descriptor
    EXPECT_EQ(CountLocksElsewhere(self, 10, 99), 2);
    for (size_t i = 1; i < others.size(); ++i)
        close(others[i]);
    close(self);
    unlink(pattern);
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
