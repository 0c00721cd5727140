// The scan calls of one driver (SetScanParameter, StartScan, ReadScan, StopScan) as a front end
// may make them from several threads: one call at a time, and a StopScan ahead of all.
//
// A call takes its turn before it touches the scan, and waits for it while another call has
// it. A StopScan first asks the call at work to give way: ReadScan stops waiting for its next
// block and returns its usual failure (157); StartScan stops at its next transfer, which fails
// without reaching the scanner (TransferGate), and returns the failure of the step it was in.
// The StopScan then takes its turn and stops the scan as usual.
//
// A StopScan made by the thread that is itself inside a scan call (from a signal handler that
// interrupted it) cannot wait for that call: it only asks the call to give way, and the call
// stops the scan itself as it ends. That path takes no lock and allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/clock.h"
#include "transport/transfer_gate.h"

namespace s120 {

inline constexpr uint32_t kScanTurnPollMs = 1;

class ScanCalls final : public TransferGate {
  public:
    enum class Call : uint8_t { None, SetUp, Start, Read, Stop };

    // The turn of one call, given back at the end of its scope.
    class Turn {
      public:
        Turn(Turn&& other) noexcept : calls_(other.calls_) { other.calls_ = nullptr; }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn();
        // False when it was not had: a TryEnter that found another call at work, or a StopScan
        // left to the call that its thread is inside.
        bool entered() const { return calls_ != nullptr; }

      private:
        friend class ScanCalls;
        explicit Turn(ScanCalls* calls) : calls_(calls) {}
        ScanCalls* calls_;
    };

    // Waits for the turn, polling on `clock`.
    Turn Enter(Call call, Clock& clock);
    // The turn only if no other call has it now.
    Turn TryEnter(Call call);
    // StopScan's: the call at work is asked to give way, then the turn is waited for. From the
    // thread of the call at work, only the asking is done and the turn is not entered: the
    // stop is then left to that call (TakeLeftStop).
    Turn EnterStop(Clock& clock);

    // For the long steps of the call at work: a StopScan waits for it to give way.
    bool StopRequested() const {
        return stopsWaiting_.load(std::memory_order_acquire) != 0 ||
               leftStop_.load(std::memory_order_acquire);
    }
    // Closed while a StartScan is to give way.
    bool Closed() const override {
        return call_.load(std::memory_order_acquire) == Call::Start && StopRequested();
    }
    // For the call at work as it ends: true, once, when a StopScan was left to it; the call
    // then counts as a StopScan (its transfers pass) and stops the scan itself.
    bool TakeLeftStop();

  private:
    bool TryTake(Call call);
    void Give();

    std::atomic<std::thread::id> owner_{};  // the thread whose call has the turn
    std::atomic<Call> call_{Call::None};
    std::atomic<uint32_t> stopsWaiting_{0};
    std::atomic<bool> leftStop_{false};
};

}  // namespace s120
