// The button poller: a background thread at idle priority that samples the button register
// under the device lock, debounces the samples and latches completed presses in
// PendingButtons, where ReadPushButton collects them.
//
// PendingButtons is shared with the caller's threads without a lock: the poller clears bits with
// an atomic AND, ReadPushButton takes the whole value with an atomic exchange.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "model/driver_status.h"
#include "model/shared_attachment.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "transport/controller_commands.h"

namespace s120 {

// The start-up delay of InitialButton and of the poller, and the poller's wait for an unread
// press to be collected.
inline constexpr uint32_t kButtonStartDelayMs = 2000;
inline constexpr uint32_t kPendingCollectWaitMs = 2000;
inline constexpr uint32_t kButtonWaitStepMs = 10;

// Waits up to `ms` in 10 ms steps; ends early once `done` says so (checked before each step).
void WaitInSteps(Clock& clock, uint32_t ms, const std::function<bool()>& done);

// What the poller reads and writes: the button register through the commands under the
// device lock, DriverStatus, the driver's stop flag and CallerTool.
struct ButtonPollerLinks {
    ControllerCommands& commands;
    Clock& clock;
    ThreadService& threads;
    SharedAttachment& shared;
    DriverStatus& status;
    const std::atomic<uint8_t>& stopRequested;
    uint8_t callerTool;
};

class ButtonPoller {
  public:
    // Uses nothing of the links before Start().
    explicit ButtonPoller(const ButtonPollerLinks& links) : links_(links) {}
    // Joins a poller that is still running (the owner has set the stop flag).
    ~ButtonPoller() { Join(); }
    ButtonPoller(const ButtonPoller&) = delete;
    ButtonPoller& operator=(const ButtonPoller&) = delete;

    // Starts a poller unless one is running. The poller is recorded as running before its
    // thread exists, so a poller that ends at once cannot leave a running record behind.
    void Start();
    // Waits in 10 ms steps until the poller has ended, then joins its thread (the caller has
    // set the stop flag).
    void WaitUntilEnded();
    // Joins the poller thread, if there is one, without the 10 ms steps.
    void Join();

    bool running() const { return running_.load(std::memory_order_acquire); }
    uint8_t pending() const { return pending_.load(std::memory_order_acquire); }
    // Every pending press is consumed: returns what was pending and leaves 7 (nothing).
    uint8_t TakePending() { return pending_.exchange(0x07, std::memory_order_acq_rel); }

  private:
    void Run();
    void RunLoop();
    // Locks the handle mutex, counted as blocking on the virtual clock.
    std::unique_lock<std::mutex> LockHandle();

    const ButtonPollerLinks links_;
    std::atomic<uint8_t> pending_{0x07};
    std::atomic<bool> running_{false};  // the poller handle of the driver: set while it runs
    std::mutex handleMutex_;            // guards thread_ against concurrent Start and Join
    std::unique_ptr<Thread> thread_;
};

}  // namespace s120
