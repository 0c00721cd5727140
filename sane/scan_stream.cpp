/*
 * Moves one page at a time from a scanning thread to the caller through a pipe. Start opens the
 * pipe, launches Run on its own thread and waits on `changed_` until the page has begun or the
 * thread is done. Read then drains the pipe, and the pipe's end leads to EndOfPage, which joins
 * the thread and settles the status. `begun_`, `finished_`, `format_` and `outcome_` cross between
 * the threads under `mutex_`; after a join the outcome is read without it. A second pipe, kept for
 * the stream's life, wakes a writer that waits on a full page pipe.
 */
#include "scan_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "backend_log.h"
#include "buffered_page.h"
#include "glass_layout.h"
#include "image_writer.h"
#include "status_mapping.h"

namespace s120sane {

using s120client::Outcome;
using s120client::PageFormat;

namespace {

// Asked of the kernel for the page pipe: 1 MiB, four times kReadBytes.
constexpr int kPipeBytes = 1 << 20;

// Changes one flag and keeps the others. The two ends of a pipe hold separate flags, so a
// non-blocking write end leaves the read end as it was.
void SetFlag(int fd, int flag, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, on ? (flags | flag) : (flags & ~flag));
}

// The -1 makes a second close harmless, and for `dataRead_` it is what Active() tests.
void CloseFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

// The lines into the pipe, in SANE's layout. The driver's layout is SANE's but for the byte
// order of 16-bit samples (little-endian from the driver, the host's order for SANE); its
// one-bit lines have 1 for dark, as SANE's have 1 for black.
class ScanStream::PipeWriter : public s120client::ImageWriter {
  public:
    explicit PipeWriter(ScanStream& stream) : stream_(stream) {}

    void BeginPage(const PageFormat& page) override {
        page_ = page;
        // Format and flag change under one lock, so a Start woken by `begun_` finds the format
        // already set.
        std::lock_guard lock(stream_.mutex_);
        stream_.format_ = page;
        stream_.begun_ = true;
        stream_.changed_.notify_all();
    }

    void WriteLines(const uint8_t* data, uint32_t lines) override {
        const size_t bytes = lines * page_.BytesPerLine();
        if constexpr (std::endian::native == std::endian::big) {
            if (page_.bitsPerSample == 16) {
                // The samples are swapped in a buffer of our own, as `data` is const: a sample
                // 0x1234 comes as 34 12 and leaves as 12 34.
                swapped_.resize(bytes);
                for (size_t i = 0; i + 1 < bytes; i += 2) {
                    swapped_[i] = data[i + 1];
                    swapped_[i + 1] = data[i];
                }
                data = swapped_.data();
            }
        }
        // The pipe may take only part of a block: if 65536 of 100000 bytes fit, the next round
        // offers the remaining 34464 from offset 65536.
        size_t done = 0;
        while (done < bytes) {
            // Tested before each write, so a cancel that ends the poll below is seen on the next
            // round. The exception is how the stop leaves the writer; EndOfPage reports CANCELLED
            // whatever outcome it turns into.
            if (stream_.stop_.Requested())
                throw s120client::WriteError("cancelled");
            const ssize_t written = write(stream_.dataWrite_, data + done, bytes - done);
            if (written > 0) {
                done += static_cast<size_t>(written);
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                throw s120client::WriteError(std::strerror(errno));
            // Full: wait until the front end reads, or a cancel wakes us.
            pollfd fds[2] = {{stream_.dataWrite_, POLLOUT, 0}, {stream_.wakeRead_, POLLIN, 0}};
            poll(fds, 2, -1);
        }
    }

    // Nothing to do at the page's end: Run closes the write end, and that is what the reader sees.
    void EndPage() override {}
    void AbortPage() override {}
    void Finish() override {}

  private:
    ScanStream& stream_;
    // The reading thread's own copy, used for each block without taking the lock.
    PageFormat page_;
    std::vector<uint8_t> swapped_;
};

ScanStream::ScanStream(s120client::ScannerSession& session, s120client::StopRequest& stop)
    : session_(session), stop_(stop) {
    // A constructor has no status to return, so a failure leaves both ends at -1 and Start answers
    // NO_MEM. Both ends are non-blocking: Cancel must not hang in a signal handler on a full pipe,
    // and the drain loop in Start must stop at an empty one.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

ScanStream::~ScanStream() {
    // The thread is joined before the wake-up pipe closes, because it may be polling that pipe.
    Finish(true);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

void ScanStream::Cancel() noexcept {
    // The request comes before the byte, so a thread woken by the byte finds the stop set.
    stop_.Request(kCancelCause);
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        // The result does not matter: if the pipe is full, the bytes in it already wake the poll.
        [[maybe_unused]] ssize_t ignored = write(wakeWrite_, &byte, 1);
    }
}

// Call only when no reading thread is left, since that thread writes to `dataWrite_` and closes it
// itself.
void ScanStream::CloseData() {
    CloseFd(dataRead_);
    CloseFd(dataWrite_);
}

void ScanStream::Finish(bool cancel) {
    if (thread_.joinable()) {
        if (cancel) {
            // A page that has already finished is not marked as cancelled. The lock must be
            // released before the join, because Run needs it to set `finished_`.
            std::lock_guard lock(mutex_);
            if (!finished_)
                Cancel();
        }
        thread_.join();
    }
    CloseData();
}

Outcome ScanStream::ScanUpright(const s120client::ScanPlan& wholeBed, const UprightJob& job,
                                s120client::ImageWriter& writer) {
    s120layout::GlassLayout layout(session_, job.bed, kReadBytes);
    std::vector<s120layout::FoundRegion> regions;
    Outcome found = layout.Survey(regions);
    if (!found.ok())
        return found;
    // Without a region the session writes straight to the pipe, unbuffered, like a page without
    // auto-crop.
    if (regions.empty()) {
        Log(1, "auto-crop: no document or photo found against the lid: the whole bed is scanned");
        return session_.ScanPage(wholeBed, writer, kReadBytes);
    }
    if (regions.front().merged) {
        Log(1,
            "auto-crop: the object is no single rectangle: photos that touch or overlap are "
            "scanned together as they lie, not straightened");
    }
    BufferedPage page;
    try {
        Outcome scanned = layout.ScanUpright(job.settings, regions.front(), page);
        if (!scanned.ok())
            return scanned;
    } catch (const s120client::WriteError& error) {
        return Outcome::Fail(s120client::kOutcomeOutput,
                             std::string("cannot hold the image: ") + error.what());
    }
    // Checked before BeginPage: once the page has begun, Start answers GOOD and a failure could
    // only show at the end of the reads.
    if (!page.Complete())
        return Outcome::Fail(s120client::kOutcomeFailed, "the object's scan came incomplete");
    // The page begins for the front end only now, with its exact size.
    try {
        writer.BeginPage(page.Format());
        // A page of no lines still begins, so Start succeeds and the first read meets the end of
        // the pipe.
        if (page.Lines() > 0)
            writer.WriteLines(page.Data().data(), page.Lines());
        writer.EndPage();
    } catch (const s120client::WriteError& error) {
        return Outcome::Fail(s120client::kOutcomeOutput,
                             std::string("cannot write the image: ") + error.what());
    }
    return Outcome::Ok();
}

// The body of the reading thread. Plan and job come by value, so they outlive the caller's
// arguments.
void ScanStream::Run(s120client::ScanPlan plan, std::optional<UprightJob> upright) {
    PipeWriter writer(*this);
    Outcome outcome;
    if (!upright) {
        outcome = session_.ScanPage(plan, writer, kReadBytes);
    } else {
        // Nothing may leave the thread: a failure of the image work (memory) ends the page.
        try {
            outcome = ScanUpright(plan, *upright, writer);
        } catch (const std::exception& error) {
            outcome = Outcome::Fail(s120client::kOutcomeFailed,
                                    std::string("auto-crop: ") + error.what());
        }
    }
    {
        // A page that failed before BeginPage wakes Start through `finished_` alone.
        std::lock_guard lock(mutex_);
        outcome_ = outcome;
        finished_ = true;
        changed_.notify_all();
    }
    // The end of the pipe is the end of the page for the reader, after the outcome is set.
    CloseFd(dataWrite_);
}

SANE_Status ScanStream::Start(const s120client::ScanPlan& plan,
                              const std::optional<UprightJob>& upright) {
    Finish(true);
    if (wakeRead_ < 0)
        return SANE_STATUS_NO_MEM;
    // Wake-up bytes left from an earlier cancel are taken out; otherwise the poll in WriteLines
    // would return at once each time and the thread would spin on a full pipe.
    char drain[64];
    while (read(wakeRead_, drain, sizeof drain) > 0) {
    }
    // Only after Finish, which may itself have made a stop request, and before the new thread can
    // look at it.
    stop_.Clear();
    int fds[2];
    // The read end starts out blocking for each page, so SetNonBlocking has to be called again
    // after every Start.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return SANE_STATUS_NO_MEM;
    dataRead_ = fds[0];
    dataWrite_ = fds[1];
    // The thread must wait in poll, where a cancel can wake it, and not inside write.
    SetFlag(dataWrite_, O_NONBLOCK, true);
    fcntl(dataWrite_, F_SETPIPE_SZ, kPipeBytes);  // fewer wake-ups; the default size works too
    begun_ = false;
    finished_ = false;
    outcome_ = Outcome::Ok();

    // The reading thread (and the driver's reader thread it starts) takes no signals: they are
    // for the front end's thread, whose handlers may call sane_cancel.
    sigset_t all, previous;
    sigfillset(&all);
    // A new thread inherits the mask of its creator, so the signals are blocked around the
    // creation and the old mask is restored on both ways out.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        thread_ = std::thread(&ScanStream::Run, this, plan, upright);
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        CloseData();
        return SANE_STATUS_NO_MEM;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return begun_ || finished_; });
    // `begun_` decides even if the thread has finished too: a short page may fit the pipe whole,
    // and a later failure is reported by Read.
    if (begun_)
        return SANE_STATUS_GOOD;
    lock.unlock();
    thread_.join();
    CloseData();
    // An ok outcome without a page begun still counts as an error, because GOOD would promise
    // data. `ended_` keeps the answer for later reads.
    ended_ = outcome_.ok() ? SANE_STATUS_IO_ERROR : StatusOf(outcome_);
    return ended_;
}

// Needs an active page, whose thread is still joinable. A stop takes precedence over the outcome,
// and afterwards Active() is false, so Read repeats `ended_` without touching the thread.
SANE_Status ScanStream::EndOfPage() {
    thread_.join();
    CloseData();
    if (stop_.Requested())
        ended_ = SANE_STATUS_CANCELLED;
    else
        ended_ = outcome_.ok() ? SANE_STATUS_EOF : StatusOf(outcome_);
    return ended_;
}

SANE_Status ScanStream::Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length) {
    *length = 0;
    if (!Active())
        return stop_.Requested() ? SANE_STATUS_CANCELLED : ended_;
    // Bytes still in the pipe are dropped after a cancel.
    if (stop_.Requested())
        return EndOfPage();  // the reading thread stops the scan and parks the carriage
    // A read of zero bytes would return 0 and be taken for the end of the page.
    if (maxLength <= 0)
        return SANE_STATUS_GOOD;
    for (;;) {
        const ssize_t got = read(dataRead_, data, static_cast<size_t>(maxLength));
        if (got > 0) {
            *length = static_cast<SANE_Int>(got);
            return SANE_STATUS_GOOD;
        }
        if (got == 0)
            return EndOfPage();
        if (errno == EAGAIN)
            return SANE_STATUS_GOOD;  // non-blocking, nothing yet
        if (errno != EINTR)
            return SANE_STATUS_IO_ERROR;
        // The signal that interrupted the read may have been the cancel itself; any other just
        // repeats the read.
        if (stop_.Requested())
            return EndOfPage();
    }
}

s120client::PageFormat ScanStream::Format() {
    std::lock_guard lock(mutex_);
    return format_;
}

SANE_Status ScanStream::SetNonBlocking(bool nonBlocking) {
    if (!Active())
        return SANE_STATUS_INVAL;
    SetFlag(dataRead_, O_NONBLOCK, nonBlocking);
    return SANE_STATUS_GOOD;
}

// The descriptor stays the stream's and is closed at the end of the page, so a caller must not
// close it or keep it for the next one.
SANE_Status ScanStream::SelectFd(SANE_Int* fd) const {
    if (!Active())
        return SANE_STATUS_INVAL;
    *fd = dataRead_;
    return SANE_STATUS_GOOD;
}

}  // namespace s120sane
