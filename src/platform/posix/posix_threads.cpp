#include "platform/posix/posix_threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace s120::posix {

namespace {

// Best effort: an unprivileged process may not raise a thread's priority, and that is fine.
void ApplyPriority(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::Normal:
            break;
        case ThreadPriority::AboveNormal:
            // On Linux a thread id names one thread for setpriority.
            (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -2);
            break;
        case ThreadPriority::Idle: {
            sched_param param{};
            param.sched_priority = 0;
            if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) {
                (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
            }
            break;
        }
    }
}

class PosixThread final : public Thread {
  public:
    explicit PosixThread(std::thread thread) : thread_(std::move(thread)) {}
    // An owner that forgot to join must not take the process down; a thread that drops its
    // own handle cannot join itself and is let go.
    ~PosixThread() override {
        Join();
        if (thread_.joinable())
            thread_.detach();
    }

    void Join() override {
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }

  private:
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Thread> PosixThreadService::Start(std::function<void()> body,
                                                  ThreadPriority priority) {
    if (!body)
        return nullptr;
    try {
        std::thread thread([body = std::move(body), priority]() {
            ApplyPriority(priority);
            body();
        });
        return std::make_unique<PosixThread>(std::move(thread));
    } catch (const std::system_error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

uint64_t PosixThreadService::CurrentThreadId() {
    return static_cast<uint64_t>(gettid());
}

}  // namespace s120::posix
