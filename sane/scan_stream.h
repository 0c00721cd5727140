// One page on its way from the scanner to a SANE front end. A reading thread runs the client's
// ScannerSession::ScanPage and writes the finished lines into a pipe, whose read end is what
// sane_read reads and what sane_get_select_fd hands out. So the front end may read in pieces of
// any size, block or not, or wait in select(); and a cancel stops the scan from the reading
// thread, which also parks the carriage, whatever the front end does next.
//
// An auto-cropped page goes the same way: the reading thread surveys the bed, scans the
// object upright into memory and only then begins the page, so that its format is exact once
// Start returns; the buffered lines then go through the pipe like any other page's.
//
// Cancel() may be called from a signal handler or from any thread: it makes the stop request
// (one atomic exchange) and writes one byte to a wake-up pipe. Everything else is called from
// the front end's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "outcome.h"
#include "sane_interface.h"
#include "scan_plan.h"
#include "scan_settings.h"
#include "scanner_session.h"
#include "stop_request.h"

namespace s120sane {

// The stop cause a cancel gives (the session's outcome is kOutcomeStoppedBase + it).
inline constexpr int kCancelCause = 1;
// Bytes the session asks of ReadScan at a time, as s120-scan does.
inline constexpr size_t kReadBytes = 256 * 1024;

// The largest object on the glass, found on a survey of the bed and scanned upright with
// `settings`; when nothing is found, the page is the plan Start is given (the whole bed).
struct UprightJob {
    s120client::ScanSettings settings;
    s120client::BedSize bed;
};

class ScanStream {
  public:
    // `stop` is the stop request `session` watches; both outlive the stream.
    ScanStream(s120client::ScannerSession& session, s120client::StopRequest& stop);
    ~ScanStream();
    ScanStream(const ScanStream&) = delete;
    ScanStream& operator=(const ScanStream&) = delete;

    // Starts the page and returns once the scanner sends it (GOOD) or the page failed before
    // (the failure's status). A page still under way is cancelled first.
    SANE_Status Start(const s120client::ScanPlan& plan,
                      const std::optional<UprightJob>& upright = std::nullopt);
    // Up to `maxLength` bytes of the page. EOF once the page is complete and the scanner
    // stopped; CANCELLED after a cancel; GOOD with no bytes in non-blocking mode while none
    // are there yet.
    SANE_Status Read(SANE_Byte* data, SANE_Int maxLength, SANE_Int* length);
    void Cancel() noexcept;
    // Waits for the reading thread (cancelling the page first when `cancel`).
    void Finish(bool cancel);
    // A page was started and its end has not been read yet.
    bool Active() const { return dataRead_ >= 0; }
    // The reading thread is running (the driver is in use).
    bool Busy() const { return thread_.joinable(); }
    SANE_Status SetNonBlocking(bool nonBlocking);
    SANE_Status SelectFd(SANE_Int* fd) const;
    // The format of the page begun; after Start returned GOOD, the page's exact format.
    s120client::PageFormat Format();
    // The failure's message after Start or Read reported one.
    const s120client::Outcome& LastOutcome() const { return outcome_; }

  private:
    class PipeWriter;
    void Run(s120client::ScanPlan plan, std::optional<UprightJob> upright);
    s120client::Outcome ScanUpright(const s120client::ScanPlan& wholeBed, const UprightJob& job,
                                    s120client::ImageWriter& writer);
    SANE_Status EndOfPage();
    void CloseData();

    s120client::ScannerSession& session_;
    s120client::StopRequest& stop_;
    int wakeRead_ = -1, wakeWrite_ = -1;  // for the whole life of the stream
    int dataRead_ = -1, dataWrite_ = -1;  // one pipe per page
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool begun_ = false, finished_ = false;
    s120client::PageFormat format_;
    s120client::Outcome outcome_;
    SANE_Status ended_ = SANE_STATUS_EOF;  // what the page's end was, for reads after it
};

}  // namespace s120sane
