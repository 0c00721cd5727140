// The block ring and its reader thread on the virtual clock, with a stand-in for the scanner's
// data: every block the reader reads carries its number, so a test sees exactly which blocks
// the caller got, in which order, and when.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "session/scan_session.h"
#include "sim/virtual_clock.h"
#include "sim/virtual_threads.h"
#include "support/failing_memory.h"

namespace s120 {
namespace {

constexpr uint32_t kBlockBytes = 4096;
constexpr uint32_t kLinesPerBlock = 16;

// The scanner's side: `blocks` blocks of data, read one per call.
struct BlockStream {
    sim::VirtualClock& clock;
    uint32_t blocks = 0;
    uint32_t readDelayMs = 0;  // each read takes this long
    uint32_t failAt = 0;       // the read with this number (from 1) fails
    uint32_t stuckAt = 0;      // the read with this number stays in its transfer ...
    uint32_t stuckMs = 0;      // ... this long, then delivers
    std::atomic<uint32_t> reads{0};
    std::atomic<uint32_t> delivered{0};

    TransportResult Read(uint8_t* slot, uint32_t bytes) {
        const uint32_t n = reads.fetch_add(1) + 1;
        if (readDelayMs != 0)
            clock.Sleep(readDelayMs);
        if (n == stuckAt)
            clock.Sleep(stuckMs);
        if (n == failAt)
            return kTransportFailed;
        const uint32_t index = delivered.load();
        std::memset(slot, static_cast<int>(index & 0xFF), bytes);
        std::memcpy(slot, &index, sizeof index);
        delivered.store(index + 1);
        return kTransportOk;
    }

    ReaderSource Source(bool& scanOn) {
        ReaderSource source;
        source.read = [this](uint8_t* slot, uint32_t bytes) { return Read(slot, bytes); };
        source.allDelivered = [this] { return delivered.load() >= blocks; };
        source.scanOn = [&scanOn] { return scanOn; };
        return source;
    }
};

class NoThreads : public ThreadService {
  public:
    std::unique_ptr<Thread> Start(std::function<void()>, ThreadPriority) override {
        return nullptr;
    }
    uint64_t CurrentThreadId() override { return 1; }
};

class ScanSessionTest : public testing::Test {
  protected:
    void Prepare() {
        ASSERT_TRUE(session.AllocateBlockBuffer(memory, kBlockBytes + 64));
        ASSERT_TRUE(session.AllocateRing(memory, kBlockBytes));
    }
    void Start() {
        Prepare();
        ASSERT_TRUE(session.StartReader(threads, clock, kLinesPerBlock, stream.Source(scanOn)));
    }
    uint32_t TakenIndex() {
        uint32_t index = 0;
        std::memcpy(&index, session.takenBlock(), sizeof index);
        return index;
    }

    sim::VirtualClock clock;
    sim::VirtualThreads threads{clock};
    test::FailingMemory memory;
    bool scanOn = true;
    BlockStream stream{clock};
    ScanSession session;
};

struct StreamCase {
    const char* name;
    uint32_t blocks;
    uint32_t readDelayMs;  // a slow scanner: the caller waits on an empty ring
    uint32_t takeDelayMs;  // a slow caller: the reader waits on a full ring
};

TEST_F(ScanSessionTest, EveryBlockArrivesOnceAndInOrder) {
    const StreamCase cases[] = {
        {"fewer blocks than slots", 5, 0, 0},
        {"more than twice the ring", 70, 0, 0},
        {"slow scanner", 40, 120, 0},
        {"slow caller over a ring's length", 70, 0, 400},
        {"both slow", 45, 90, 60},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSession local;
        BlockStream data{clock};
        data.blocks = c.blocks;
        data.readDelayMs = c.readDelayMs;
        bool on = true;
        ASSERT_TRUE(local.AllocateBlockBuffer(memory, kBlockBytes));
        ASSERT_TRUE(local.AllocateRing(memory, kBlockBytes));
        ASSERT_TRUE(local.StartReader(threads, clock, kLinesPerBlock, data.Source(on)));
        for (uint32_t i = 0; i < c.blocks; ++i) {
            if (c.takeDelayMs != 0)
                clock.Sleep(c.takeDelayMs);
            ASSERT_TRUE(local.TakeBlock(clock)) << "block " << i;
            uint32_t index = 0;
            std::memcpy(&index, local.takenBlock(), sizeof index);
            ASSERT_EQ(index, i);
            EXPECT_EQ(local.takenBlock()[kBlockBytes - 1], static_cast<uint8_t>(i));
        }
        // The whole scan has been read: no further request goes to the scanner, and a caller
        // that asks for more is told at once.
        const uint64_t before = clock.Now();
        EXPECT_FALSE(local.TakeBlock(clock));
        EXPECT_EQ(clock.Now(), before);
        EXPECT_EQ(data.reads.load(), c.blocks);
        EXPECT_EQ(local.readerEnd(), ReaderEnd::AllDelivered);
        // It lingers until told to stop.
        EXPECT_TRUE(local.readerRunning());
        EXPECT_TRUE(local.StopReader(clock));
        local.Release();
        EXPECT_EQ(local.AllocatedBytes(), 0u);
    }
}

TEST_F(ScanSessionTest, ACallerThatStopsTakingLeavesTheReaderAfterFifteenSeconds) {
    stream.blocks = 100;
    Start();
    clock.Sleep(20000);
    // The ring filled at once; the reader gave up 15 s later and has read nothing since.
    EXPECT_EQ(session.readerEnd(), ReaderEnd::RingStayedFull);
    EXPECT_EQ(stream.reads.load(), ScanRing::kSlots);
    for (uint32_t i = 0; i < ScanRing::kSlots; ++i) {
        ASSERT_TRUE(session.TakeBlock(clock));
        EXPECT_EQ(TakenIndex(), i);
    }
    const uint64_t drained = clock.Now();
    EXPECT_FALSE(session.TakeBlock(clock));
    EXPECT_EQ(clock.Now(), drained);
    EXPECT_TRUE(session.StopReader(clock));
}

TEST_F(ScanSessionTest, TheReaderGivesUpOnAFullRingFifteenSecondsAfterItFilled) {
    stream.blocks = 100;
    Start();
    clock.Sleep(14900);
    EXPECT_EQ(session.readerEnd(), ReaderEnd::Reading);
    // Taking one block just in time lets the reader read one more once the block is done.
    ASSERT_TRUE(session.TakeBlock(clock));
    clock.Sleep(50);
    EXPECT_EQ(stream.reads.load(), ScanRing::kSlots);
    session.FinishBlock();
    clock.Sleep(150);
    EXPECT_EQ(stream.reads.load(), ScanRing::kSlots + 1);
    clock.Sleep(15000);
    EXPECT_EQ(session.readerEnd(), ReaderEnd::RingStayedFull);
    EXPECT_TRUE(session.StopReader(clock));
}

TEST_F(ScanSessionTest, AFailedReadDeliversWhatCameBeforeItThenEnds) {
    stream.blocks = 20;
    stream.failAt = 6;
    stream.readDelayMs = 10;
    Start();
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(session.TakeBlock(clock));
        EXPECT_EQ(TakenIndex(), i);
    }
    EXPECT_FALSE(session.TakeBlock(clock));
    EXPECT_EQ(session.readerEnd(), ReaderEnd::TransferFailed);
    EXPECT_EQ(session.readerFailure(), kTransportFailed);
    // Nothing is left for the reader to do: it has ended without being told.
    clock.Sleep(100);
    EXPECT_FALSE(session.readerRunning());
    EXPECT_EQ(stream.reads.load(), 6u);
    EXPECT_TRUE(session.StopReader(clock));
}

TEST_F(ScanSessionTest, AnEmptyRingIsWaitedOnForFifteenSeconds) {
    stream.blocks = 4;
    stream.stuckAt = 1;
    stream.stuckMs = 40000;
    Start();
    const uint64_t start = clock.Now();
    EXPECT_FALSE(session.TakeBlock(clock));
    const uint64_t waited = clock.Now() - start;
    EXPECT_GT(waited, 15000u);
    EXPECT_LE(waited, 15000u + kReaderPollMs);
    // The reader's block arrives later all the same.
    clock.Sleep(30000);
    EXPECT_TRUE(session.TakeBlock(clock));
    EXPECT_EQ(TakenIndex(), 0u);
    EXPECT_TRUE(session.StopReader(clock));
}

TEST_F(ScanSessionTest, AReaderStuckInATransferKeepsItsRingUntilItEnds) {
    stream.blocks = 10;
    stream.stuckAt = 3;
    stream.stuckMs = 60000;
    Start();
    clock.Sleep(100);
    const uint64_t start = clock.Now();
    EXPECT_FALSE(session.StopReader(clock));
    EXPECT_EQ(clock.Now() - start, (kReaderStopPolls + 1) * kReaderStopPollMs);
    const size_t ringBytes = size_t{ScanRing::kSlots} * kBlockBytes;
    session.Release();
    EXPECT_EQ(session.AllocatedBytes(), ringBytes);
    EXPECT_EQ(session.earlierReaders(), 1u);
    EXPECT_FALSE(session.SettleEarlierReaders(clock, 0));
    // The transfer ends and writes its slot (into memory that is still the ring's); then the
    // reader ends and its ring can go.
    EXPECT_TRUE(session.SettleEarlierReaders(clock, 60000));
    EXPECT_EQ(session.AllocatedBytes(), 0u);
    EXPECT_EQ(stream.reads.load(), 3u);
}

TEST_F(ScanSessionTest, WithoutAThreadNothingWaits) {
    NoThreads none;
    Prepare();
    EXPECT_FALSE(session.StartReader(none, clock, kLinesPerBlock, stream.Source(scanOn)));
    EXPECT_FALSE(session.readerRunning());
    const uint64_t start = clock.Now();
    EXPECT_FALSE(session.TakeBlock(clock));
    EXPECT_EQ(clock.Now(), start);
    EXPECT_TRUE(session.StopReader(clock));
}

TEST_F(ScanSessionTest, AFailedSlotLeavesTheSlotsBeforeItForRelease) {
    ASSERT_TRUE(session.AllocateBlockBuffer(memory, kBlockBytes));
    memory.FailAllocation(11);
    EXPECT_FALSE(session.AllocateRing(memory, kBlockBytes));
    EXPECT_EQ(session.AllocatedBytes(), kBlockBytes + 10u * kBlockBytes);
    EXPECT_FALSE(session.StartReader(threads, clock, kLinesPerBlock, stream.Source(scanOn)));
    session.Release();
    EXPECT_EQ(session.AllocatedBytes(), 0u);
}

TEST_F(ScanSessionTest, TheReaderEndsWhenTheScanFlagGoesWhileItLingers) {
    stream.blocks = 2;
    Start();
    ASSERT_TRUE(session.TakeBlock(clock));
    ASSERT_TRUE(session.TakeBlock(clock));
    clock.Sleep(200);
    EXPECT_TRUE(session.readerRunning());
    scanOn = false;
    clock.Sleep(100);
    EXPECT_FALSE(session.readerRunning());
}

}  // namespace
}  // namespace s120
