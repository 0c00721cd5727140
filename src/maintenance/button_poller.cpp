#include "maintenance/button_poller.h"

#include "api/driver.h"
#include "maintenance/button_debounce.h"

namespace s120 {

void WaitInSteps(Clock& clock, uint32_t ms, const std::function<bool()>& done) {
    for (uint32_t waited = 0; waited < ms && !done(); waited += kButtonWaitStepMs)
        clock.Sleep(kButtonWaitStepMs);
}

std::unique_lock<std::mutex> ButtonPoller::LockHandle() {
    std::unique_lock<std::mutex> lock(handleMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Only a wait counts as blocking: on a virtual clock a blocking scope lets time move.
        BlockingScope blocked(driver_.platform().clock);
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
        BlockingScope blocked(driver_.platform().clock);
        thread_->Join();
        thread_.reset();
    }
    running_.store(true, std::memory_order_release);
    thread_ = driver_.platform().threads.Start([this] { Run(); }, ThreadPriority::Idle);
    if (!thread_)
        running_.store(false, std::memory_order_release);
}

void ButtonPoller::WaitUntilEnded() {
    Clock& clock = driver_.platform().clock;
    while (running())
        clock.Sleep(kButtonWaitStepMs);
    Join();
}

void ButtonPoller::Join() {
    std::unique_lock<std::mutex> lock = LockHandle();
    if (thread_) {
        BlockingScope blocked(driver_.platform().clock);
        thread_->Join();
        thread_.reset();
    }
}

void ButtonPoller::Run() {
    RunLoop();
    // The last act: from here on the thread touches nothing of the driver.
    running_.store(false, std::memory_order_release);
}

void ButtonPoller::RunLoop() {
    Clock& clock = driver_.platform().clock;
    const bool hostTool = driver_.callerTool() == kToolMarlpit;
    const auto stop = [this] { return driver_.stopRequested(); };

    if (!hostTool)
        WaitInSteps(clock, kButtonStartDelayMs, stop);

    uint8_t sample = kButtonsUp;
    ButtonDebounce debounce;
    for (;;) {
        if (stop()) {
            driver_.setDriverStatus(status::kNone);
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
            DeviceLockHold hold(driver_);
            if (hold.acquired() && !stop()) {
                uint32_t value = 0;
                if (driver_.commands().ReadRegister(0x02, 8, value) == kTransportOk)
                    sample = RejectChords(static_cast<uint8_t>(value));
                else
                    readFailed = true;
            }
        }
        if (readFailed) {
            pending_.store(kButtonsUp, std::memory_order_release);
            driver_.setDriverStatus(status::kButtonReadFailed);
            return;
        }

        const uint8_t completed = DebounceSample(debounce, sample);
        if (completed != 0)
            pending_.fetch_and(static_cast<uint8_t>(~completed), std::memory_order_acq_rel);

        WaitInSteps(clock, NextSampleDelayMs(debounce), stop);
    }
}

}  // namespace s120
