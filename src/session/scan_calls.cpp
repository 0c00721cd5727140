/*
 * Passes one turn between threads through an atomic owner id, claimed by compare-and-exchange and
 * polled for; a stop either waits with a raised count or, on the owner's own thread, leaves a
 * flag.
 */
#include "session/scan_calls.h"

namespace s120 {

ScanCalls::Turn::~Turn() {
    if (calls_ != nullptr)
        calls_->Give();
}

bool ScanCalls::TryTake(Call call) {
    std::thread::id none;
    if (!owner_.compare_exchange_strong(none, std::this_thread::get_id(),
                                        std::memory_order_acquire)) {
        return false;
    }
    call_.store(call, std::memory_order_release);
    return true;
}

void ScanCalls::Give() {
    // The call is cleared first: once the owner is cleared another thread may take the turn, and a
    // late None would overwrite its call.
    call_.store(Call::None, std::memory_order_release);
    owner_.store(std::thread::id(), std::memory_order_release);
}

ScanCalls::Turn ScanCalls::Enter(Call call, Clock& clock) {
    while (!TryTake(call))
        clock.Sleep(kScanTurnPollMs);
    return Turn(this);
}

ScanCalls::Turn ScanCalls::TryEnter(Call call) {
    return Turn(TryTake(call) ? this : nullptr);
}

ScanCalls::Turn ScanCalls::EnterStop(Clock& clock) {
    if (owner_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        leftStop_.store(true, std::memory_order_release);
        return Turn(nullptr);
    }
    stopsWaiting_.fetch_add(1, std::memory_order_acq_rel);
    while (!TryTake(Call::Stop))
        clock.Sleep(kScanTurnPollMs);
    // Lowered only once the turn is held, so the call at work keeps seeing the request until it
    // ends.
    stopsWaiting_.fetch_sub(1, std::memory_order_acq_rel);
    return Turn(this);
}

bool ScanCalls::TakeLeftStop() {
    if (!leftStop_.exchange(false, std::memory_order_acq_rel))
        return false;
    call_.store(Call::Stop, std::memory_order_release);
    return true;
}

}  // namespace s120
