/*
 * Runs the reader thread and lends its blocks to the consumer. AllocateRing makes a fresh run,
 * StartReader starts its thread, and TakeBlock and FinishBlock then alternate on the consumer's
 * side, while the slots' fill counts pass ownership between the two threads. Two flags guide the
 * shutdown: run tells the thread to go on, and active says it has not ended yet. StopReader waits
 * within a bound; Release and AllocateRing park a run that is still active in earlier_, where its
 * ring lives until the thread is joined.
 */
#include "session/scan_session.h"

namespace s120 {

ScanSession::~ScanSession() {
    // The current run joins the earlier ones so that one loop stops and joins them all. These
    // joins have no time limit, unlike the wait in StopReader.
    if (current_)
        earlier_.push_back(std::move(current_));
    for (std::unique_ptr<ReaderRun>& run : earlier_) {
        run->run.store(false);
        if (run->thread && clock_ != nullptr)
            Join(*run, *clock_);
    }
}

bool ScanSession::AllocateBlockBuffer(MemoryService& memory, size_t bytes) {
    blockBuffer_ = memory.Allocate(bytes);
    return static_cast<bool>(blockBuffer_);
}

bool ScanSession::AllocateRing(MemoryService& memory, size_t blockBytes) {
    // A block still held points into the old ring and its count belongs there, so it is given back
    // before current_ is replaced.
    FinishBlock();
    if (current_) {
        current_->run.store(false);
        if (current_->active.load()) {
            earlier_.push_back(std::move(current_));
        } else if (current_->thread && clock_ != nullptr) {
            Join(*current_, *clock_);
        }
    }
    current_ = std::make_unique<ReaderRun>();
    const bool complete = current_->ring.Allocate(memory, blockBytes);
    current_->ring.ResetCounts();
    return complete;
}

bool ScanSession::StartReader(ThreadService& threads, Clock& clock, uint32_t linesPerBlock,
                              ReaderSource source) {
    if (!current_ || !current_->ring.complete() || current_->thread)
        return false;
    ReaderRun& run = *current_;
    run.linesPerBlock = linesPerBlock;
    run.source = std::move(source);
    // The run's state is set before the thread exists, because ReadBlocks tests run straight away
    // and would return Stopped if it were still false.
    run.end.store(ReaderEnd::Reading);
    run.failure.store(kTransportOk);
    run.run.store(true);
    run.active.store(true);
    clock_ = &clock;
    run.thread =
        threads.Start([&run, &clock] { ReaderBody(run, clock); }, ThreadPriority::AboveNormal);
    if (!run.thread) {
        run.run.store(false);
        run.active.store(false);
        run.end.store(ReaderEnd::Stopped);
        return false;
    }
    run.started = true;
    scanOpen_ = true;
    return true;
}

ReaderEnd ScanSession::ReadBlocks(ReaderRun& run, Clock& clock) {
    ScanRing& ring = run.ring;
    const uint32_t bytes = static_cast<uint32_t>(ring.slotBytes());
    while (run.run.load()) {
        std::atomic<int32_t>& fill = ring.fill(ring.writeIndex);
        if (fill.load(std::memory_order_acquire) != 0) {
            // The slot still holds a block the caller has not taken.
            const uint32_t start = clock.TickCount();
            bool freed = false;
            while (run.run.load()) {
                clock.Sleep(kReaderPollMs);
                if (fill.load(std::memory_order_acquire) == 0) {
                    freed = true;
                    break;
                }
                if (clock.TickCount() - start >= kRingWaitMs)
                    break;
            }
            if (!freed)
                return run.run.load() ? ReaderEnd::RingStayedFull : ReaderEnd::Stopped;
            continue;
        }
        if (run.source.allDelivered())
            return ReaderEnd::AllDelivered;
        const TransportResult status = run.source.read(ring.slot(ring.writeIndex), bytes);
        if (status != kTransportOk) {
            run.failure.store(status);
            return ReaderEnd::TransferFailed;
        }
        // The count rises only after a successful read, and this add publishes the slot's bytes to
        // the acquire load in TakeBlock. With 16 lines per block it goes from 0 to 16.
        fill.fetch_add(static_cast<int32_t>(run.linesPerBlock), std::memory_order_acq_rel);
        ring.writeIndex = ScanRing::Next(ring.writeIndex);
    }
    return ReaderEnd::Stopped;
}

void ScanSession::ReaderBody(ReaderRun& run, Clock& clock) {
    ReaderEnd end = ReaderEnd::Stopped;
    try {
        end = ReadBlocks(run, clock);
    } catch (...) {
        // Something of the transfer could not be allocated: the read failed, and an exception
        // must not end the process from this thread.
        run.failure.store(kTransportNoMemory);
        end = ReaderEnd::TransferFailed;
    }
    // Stored before lingering, so a waiting TakeBlock sees at its next poll that no more blocks
    // will come, instead of waiting out its 15 s.
    run.end.store(end, std::memory_order_release);
    // Nothing is left to do after a failed transfer; otherwise stay until the scan is stopped.
    if (end != ReaderEnd::TransferFailed) {
        try {
            while (run.run.load() && run.source.scanOn())
                clock.Sleep(kReaderLingerMs);
        } catch (...) {
        }
    }
    // Comes last, because other threads take a false active to mean that the ring is no longer
    // written and that a join will not wait on a transfer.
    run.active.store(false, std::memory_order_release);
}

bool ScanSession::TakeBlock(Clock& clock, const std::function<bool()>& giveWay) {
    FinishBlock();
    if (!current_ || !current_->ring.complete() || !blockBuffer_)
        return false;
    ReaderRun& run = *current_;
    ScanRing& ring = run.ring;
    std::atomic<int32_t>& fill = ring.fill(ring.readIndex);
    const uint32_t start = clock.TickCount();
    // While the reader still reads, a block may yet come.
    while (fill.load(std::memory_order_acquire) == 0 &&
           run.end.load(std::memory_order_acquire) == ReaderEnd::Reading && run.active.load() &&
           clock.TickCount() - start <= kRingWaitMs && !(giveWay && giveWay())) {
        clock.Sleep(kReaderPollMs);
    }
    // Read again because the reader raises the count before it stores its end, so a last block
    // that landed between the loop's tests is still found. Blocks already filled can also be taken
    // after the reader has stopped.
    const int32_t lines = fill.load(std::memory_order_acquire);
    if (lines <= 0)
        return false;
    // The chain reads the block straight from its slot; the reader leaves a full slot alone.
    taken_ = ring.slot(ring.readIndex);
    takenLines_ = lines;
    return true;
}

void ScanSession::FinishBlock() {
    if (taken_ == nullptr)
        return;
    taken_ = nullptr;
    ScanRing& ring = current_->ring;
    // Subtracting the count that TakeBlock saw brings the slot to 0, which hands it to the reader,
    // so taken_ is dropped beforehand. The index then moves on, from 31 back to 0.
    ring.fill(ring.readIndex).fetch_sub(takenLines_, std::memory_order_acq_rel);
    ring.readIndex = ScanRing::Next(ring.readIndex);
}

bool ScanSession::StopReader(Clock& clock) {
    if (current_)
        current_->run.store(false);
    for (uint32_t poll = 0; poll < kReaderStopPolls && readerRunning(); ++poll)
        clock.Sleep(kReaderStopPollMs);
    clock.Sleep(kReaderStopPollMs);
    // After some 30 s of polls the thread and its ring are left in place, for Release to park.
    if (readerRunning())
        return false;
    if (current_ && current_->thread)
        Join(*current_, clock);
    return true;
}

void ScanSession::Release() {
    // Has to come before current_ is moved or reset, since FinishBlock reaches the slot's count
    // through it.
    FinishBlock();
    blockBuffer_.reset();
    glassEdges_.Stop();
    scanOpen_ = false;
    if (!current_)
        return;
    current_->run.store(false);
    if (current_->active.load()) {
        earlier_.push_back(std::move(current_));
        return;
    }
    if (current_->thread && clock_ != nullptr)
        Join(*current_, *clock_);
    current_.reset();
}

bool ScanSession::SettleEarlierReaders(Clock& clock, uint32_t waitMs) {
    uint32_t waited = 0;
    for (;;) {
        for (auto it = earlier_.begin(); it != earlier_.end();) {
            if ((*it)->active.load()) {
                ++it;
                continue;
            }
            Join(**it, clock);
            it = earlier_.erase(it);
        }
        if (earlier_.empty())
            return true;
        // Time is counted in sleeps, so the wait rounds up to steps of 50 ms: a waitMs of 120
        // gives up after 150, and 0 makes one pass without sleeping.
        if (waited >= waitMs)
            return false;
        clock.Sleep(kReaderStopPollMs);
        waited += kReaderStopPollMs;
    }
}

size_t ScanSession::AllocatedBytes() const {
    size_t bytes = blockBuffer_.size();
    if (current_)
        bytes += current_->ring.AllocatedBytes();
    for (const std::unique_ptr<ReaderRun>& run : earlier_)
        bytes += run->ring.AllocatedBytes();
    return bytes;
}

void ScanSession::Join(ReaderRun& run, Clock& clock) {
    if (!run.thread)
        return;
    {
        BlockingScope blocked(clock);
        run.thread->Join();
    }
    run.thread.reset();
}

}  // namespace s120
