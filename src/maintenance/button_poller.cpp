#include "maintenance/button_poller.h"

#include "maintenance/button_debounce.h"
#include "model/caller_tool.h"

namespace s120 {

void WaitInSteps(Clock& clock, uint32_t ms, const std::function<bool()>& done) {
    for (uint32_t waited = 0; waited < ms && !done(); waited += kButtonWaitStepMs)
        clock.Sleep(kButtonWaitStepMs);
}

std::unique_lock<std::mutex> ButtonPoller::LockHandle() {
    std::unique_lock<std::mutex> lock(handleMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Only a wait counts as blocking: on a virtual clock a blocking scope lets time move.
        BlockingScope blocked(links_.clock);
        lock.lock();
    }
    return lock;
}

void ButtonPoller::Start() {
    std::unique_lock<std::mutex> lock = LockHandle();
    if (running())
        return;
    // A poller that ended after a failed read has cleared its record; its thread is done.
    if (thread_) {
        BlockingScope blocked(links_.clock);
        thread_->Join();
        thread_.reset();
    }
    running_.store(true, std::memory_order_release);
    thread_ = links_.threads.Start([this] { Run(); }, ThreadPriority::Idle);
    if (!thread_)
        running_.store(false, std::memory_order_release);
}

void ButtonPoller::WaitUntilEnded() {
    Clock& clock = links_.clock;
    while (running())
        clock.Sleep(kButtonWaitStepMs);
    Join();
}

void ButtonPoller::Join() {
    std::unique_lock<std::mutex> lock = LockHandle();
    if (thread_) {
        BlockingScope blocked(links_.clock);
        thread_->Join();
        thread_.reset();
    }
}

void ButtonPoller::Run() {
    try {
        RunLoop();
    } catch (...) {
        // Something of a read could not be allocated: the poller ends as after a failed read,
        // and an exception must not end the process from this thread.
        pending_.store(kButtonsUp, std::memory_order_release);
        links_.status.set(status::kButtonReadFailed);
    }
    // The last act: from here on the thread touches nothing of the driver.
    running_.store(false, std::memory_order_release);
}

void ButtonPoller::RunLoop() {
    Clock& clock = links_.clock;
    const bool hostTool = links_.callerTool == kToolMarlpit;
    const auto stop = [this] { return links_.stopRequested.load() != 0; };

    if (!hostTool)
        WaitInSteps(clock, kButtonStartDelayMs, stop);

    uint8_t sample = kButtonsUp;
    ButtonDebounce debounce;
    for (;;) {
        if (stop()) {
            links_.status.set(status::kNone);
            return;
        }
        if (pending() != kButtonsUp && !hostTool) {
            WaitInSteps(clock, kPendingCollectWaitMs,
                        [&] { return pending() == kButtonsUp || stop(); });
        }

        bool readFailed = false;
        {
            // A refused lock (a scan in progress, another process holding it) keeps the last
            // sample.
            DeviceLockHold hold(links_.shared);
            if (hold.acquired() && !stop()) {
                uint32_t value = 0;
                if (links_.commands.ReadRegister(0x02, 8, value) == kTransportOk)
                    sample = RejectChords(static_cast<uint8_t>(value));
                else
                    readFailed = true;
            }
        }
        if (readFailed) {
            pending_.store(kButtonsUp, std::memory_order_release);
            links_.status.set(status::kButtonReadFailed);
            return;
        }

        const uint8_t completed = DebounceSample(debounce, sample);
        if (completed != 0)
            pending_.fetch_and(static_cast<uint8_t>(~completed), std::memory_order_acq_rel);

        WaitInSteps(clock, NextSampleDelayMs(debounce), stop);
    }
}

}  // namespace s120
