// A request to stop what a scanner session is doing: the scan in progress is stopped through
// the driver (the carriage goes home, the scan flag is released), a wait for a button ends, and
// no further page is begun. Any thread may make the request, and so may a signal handler: it is
// one lock-free atomic exchange. The session looks at it between driver calls, so the stop
// takes effect once the call in progress (a ReadScan waiting for lines, say) has returned.
#pragma once

#include <atomic>

namespace s120client {

class StopRequest {
  public:
    constexpr StopRequest() = default;
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Asks to stop. `cause`, a positive number, says why: the stopped step's outcome status is
    // kOutcomeStoppedBase + cause (s120-scan's signal handler gives the signal's number, so that
    // Ctrl-C ends the tool with 130). Returns the cause of an earlier request, 0 when none.
    int Request(int cause) noexcept { return cause_.exchange(cause); }
    bool Requested() const noexcept { return cause_.load() != 0; }
    // The cause of the request; 0 while none was made.
    int Cause() const noexcept { return cause_.load(); }
    // Withdraws the request, for a face that goes on after a stop (the next scan of a SANE
    // frontend after sane_cancel).
    void Clear() noexcept { cause_.store(0); }

  private:
    static_assert(std::atomic<int>::is_always_lock_free);
    std::atomic<int> cause_{0};
};

// The process's stop request: the one a signal handler sets when the whole process is asked to
// stop (Ctrl-C). Sessions watch it unless they are given one of their own. It is a constant-
// initialized object, so a signal handler may reach it at any time.
StopRequest& ProcessStopRequest();

}  // namespace s120client
