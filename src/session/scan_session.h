// One scan's host side: the block buffer ReadScan works in, the ring of raw blocks and the
// reader thread that fills it.
//
// The reader reads one block at a time into the next free slot, at most 32 blocks ahead of
// the caller. It stops reading when told to, when its transfer fails, when the ring has stayed
// full for 15 s, or once the scanner has delivered every byte the scan holds: past that point a
// further request would only wait for data that never comes. It then lingers until StopScan
// tells it to end (or ends at once after a failed transfer).
//
// A reader that does not end within StopScan's bound may still be inside a transfer into one
// of its slots, so its ring is never freed under it: the session keeps that ring with its
// thread and frees both once the thread has ended (at the next scan, or when the session ends).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/work_buffer.h"
#include "session/glass_edges.h"
#include "session/scan_ring.h"
#include "transport/transport_result.h"

namespace s120 {

inline constexpr uint32_t kReaderPollMs = 25;
inline constexpr uint32_t kRingWaitMs = 15000;     // a slot that stays full, or stays empty
inline constexpr uint32_t kReaderLingerMs = 50;    // the reader's sleep after it stopped reading
inline constexpr uint32_t kReaderStopPolls = 600;  // StopScan's wait: 600 × 50 ms
inline constexpr uint32_t kReaderStopPollMs = 50;

// Why the reader stopped reading.
enum class ReaderEnd : uint8_t {
    Reading,         // not yet
    Stopped,         // told to stop
    AllDelivered,    // the scanner has delivered the whole scan
    TransferFailed,  // a read failed
    RingStayedFull,  // the caller took no block for 15 s
};

// What the reader needs from the device side.
struct ReaderSource {
    // Reads the next `bytes` bytes of scan data into `slot`.
    std::function<TransportResult(uint8_t* slot, uint32_t bytes)> read;
    // True once every byte of the scan has been read from the scanner.
    std::function<bool()> allDelivered;
    // The scan is still on (the reader lingers only while it is).
    std::function<bool()> scanOn;
};

class ScanSession {
  public:
    ScanSession() = default;
    // Waits for every reader still running: each may still write into its ring.
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // The block buffer: false when it cannot be had.
    bool AllocateBlockBuffer(MemoryService& memory, size_t bytes);
    // A new ring of 32 slots of `blockBytes`: false at the first slot that cannot be had (the
    // slots before it stay until Release). Clears the fill counts and indices.
    bool AllocateRing(MemoryService& memory, size_t blockBytes);

    // Starts the reader at raised priority over the ring (which must be complete). False when
    // there is no complete ring or the thread cannot be created.
    bool StartReader(ThreadService& threads, Clock& clock, uint32_t linesPerBlock,
                     ReaderSource source);

    // Takes the next block, which stays in its ring slot (see takenBlock) until FinishBlock or
    // the next TakeBlock gives the slot back: waits, polling every 25 ms, while its slot is
    // empty, the reader may still fill it, 15 s have not passed and `giveWay` (when given)
    // does not say that the caller is to give way. False when no block came.
    bool TakeBlock(Clock& clock, const std::function<bool()>& giveWay = {});
    // The block taken last, while its slot is held (nullptr otherwise); blockBytes long.
    const uint8_t* takenBlock() const { return taken_; }
    // Gives the taken block's slot back to the reader.
    void FinishBlock();

    // Tells the reader to stop and waits for it to end (600 polls of 50 ms, then 50 ms more).
    // True when no reader runs any more.
    bool StopReader(Clock& clock);

    // Frees the block buffer and the ring. A ring whose reader still runs is kept with that
    // reader until it ends. The scan is no longer open.
    void Release();

    // A scan is open from the start of its reader until Release: its ring and the lines the
    // pixel chain carries belong to it.
    bool scanOpen() const { return scanOpen_; }

    // Frees what readers kept before have left behind once they ended; waits up to `waitMs`
    // for those still running. True when none is left.
    bool SettleEarlierReaders(Clock& clock, uint32_t waitMs);

    // The scan's raw lines that look past the glass (session/glass_edges.h).
    GlassEdgeClamp& glassEdges() { return glassEdges_; }

    uint8_t* blockBuffer() const { return blockBuffer_.data(); }
    size_t blockBufferBytes() const { return blockBuffer_.size(); }
    size_t blockBytes() const { return current_ ? current_->ring.slotBytes() : 0; }
    bool readerRunning() const { return current_ && current_->active.load(); }
    // True while the scan's feed has taken the carriage out to the window and nothing has
    // been sent to bring it back: a reader was started for the current ring (the data engine
    // had delivered its first line, which comes once the feed is done), none of its reads
    // failed (the scanner may have gone and come back since), and NoteReturnMove has not been
    // called since.
    bool carriageOut() const {
        return current_ && current_->started && !current_->returned &&
               current_->end.load() != ReaderEnd::TransferFailed;
    }
    // A move that brings the carriage home was sent (whether or not it went through).
    void NoteReturnMove() {
        if (current_)
            current_->returned = true;
    }
    ReaderEnd readerEnd() const { return current_ ? current_->end.load() : ReaderEnd::Stopped; }
    TransportResult readerFailure() const { return current_ ? current_->failure.load() : 0; }
    size_t earlierReaders() const { return earlier_.size(); }
    // Bytes of block buffer and rings held now (the rings of earlier readers included).
    size_t AllocatedBytes() const;

  private:
    // One reader and the ring it fills; lives until the reader has ended.
    struct ReaderRun {
        ScanRing ring;
        std::atomic<bool> run{false};     // the reader is to keep reading
        std::atomic<bool> active{false};  // the reader thread has not ended yet
        std::atomic<ReaderEnd> end{ReaderEnd::Reading};
        std::atomic<TransportResult> failure{0};
        uint32_t linesPerBlock = 0;
        bool started = false;   // the thread was created (it stays so once it has been joined)
        bool returned = false;  // a return move was sent after it
        ReaderSource source;
        std::unique_ptr<Thread> thread;
    };

    static void ReaderBody(ReaderRun& run, Clock& clock);
    // The reading part of the reader's body: why it stopped.
    static ReaderEnd ReadBlocks(ReaderRun& run, Clock& clock);
    static void Join(ReaderRun& run, Clock& clock);

    WorkBuffer blockBuffer_;
    GlassEdgeClamp glassEdges_;
    std::unique_ptr<ReaderRun> current_;
    // The slot of the block taken last, held until FinishBlock; its fill count.
    const uint8_t* taken_ = nullptr;
    int32_t takenLines_ = 0;
    std::vector<std::unique_ptr<ReaderRun>> earlier_;
    Clock* clock_ = nullptr;  // the clock of the last reader started, for the final joins
    bool scanOpen_ = false;
};

}  // namespace s120
