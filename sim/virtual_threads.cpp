/*
 * Runs each body on a std::thread that the virtual clock counts as a participant. Start reserves a
 * place, the new thread turns it into a registration and gives it up on leaving, and the returned
 * handle joins at the latest when destroyed.
 */
#include "sim/virtual_threads.h"

#include <functional>
#include <system_error>
#include <thread>

namespace s120::sim {
namespace {

class VirtualThread : public s120::Thread {
  public:
    VirtualThread(VirtualClock& clock, std::thread thread)
        : clock_(clock), thread_(std::move(thread)) {}
    // A thread still running when its handle goes away is joined rather than left to
    // std::terminate.
    ~VirtualThread() override { Join(); }

    void Join() override {
        if (!thread_.joinable()) {
            return;
        }
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // a thread cannot join itself; its body is ending anyway
            return;
        }
        // Marks the joining thread as blocked, since the thread it waits for may itself need
        // virtual time to move on.
        BlockingScope blocked(clock_);
        thread_.join();
    }

  private:
    VirtualClock& clock_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<s120::Thread> VirtualThreads::Start(std::function<void()> body,
                                                    s120::ThreadPriority /*priority*/) {
    // Reserved on the starting thread, so the clock already counts the newcomer before the system
    // schedules it.
    clock_.ReserveThread();
    std::thread thread;
    try {
        thread = std::thread([this, body = std::move(body)] {
            clock_.RegisterReservedThread();
            struct Leave {
                VirtualClock& clock;
                ~Leave() { clock.UnregisterThread(); }
            } leave{clock_};
            body();
        });
    } catch (const std::system_error&) {
        // No thread will come to claim the reservation, so it is handed back here.
        clock_.CancelReservedThread();
        return nullptr;
    }
    ++started_;
    return std::make_unique<VirtualThread>(clock_, std::move(thread));
}

uint64_t VirtualThreads::CurrentThreadId() {
    return static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

}  // namespace s120::sim
