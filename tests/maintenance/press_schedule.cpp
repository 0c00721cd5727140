/*
 * Replays a list of button presses on the virtual scanner from its own thread, sleeping on the
 * virtual clock from one press or release time to the next.
 */
#include "maintenance/press_schedule.h"

#include <algorithm>

namespace s120::test {

PressSchedule::PressSchedule(TestPlatform& platform, std::vector<Press> presses)
    : platform_(platform) {
    // Every press and release is an event; between events the held set is the union of the
    // presses under way.
    std::vector<uint64_t> times;
    for (const Press& p : presses) {
        times.push_back(p.atMs);
        times.push_back(p.atMs + p.forMs);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    thread_ = platform.threads.Start(
        [this, presses, times] {
            for (uint64_t t : times) {
                const uint64_t now = platform_.clock.Now();
                if (t > now)
                    platform_.clock.Sleep(static_cast<uint32_t>(t - now));
                uint8_t held = 0;
                for (const Press& p : presses) {
                    // The end is exclusive: a press at 105 lasting 160 is let go at the event of
                    // 265.
                    if (p.atMs <= t && t < p.atMs + p.forMs)
                        held = static_cast<uint8_t>(held | p.buttons);
                }
                platform_.scanner->SetButtonsPressed(held);
            }
        },
        ThreadPriority::Normal);
}

PressSchedule::~PressSchedule() {
    // Marks this thread as blocked, so that virtual time can run on to the last release while it
    // joins.
    BlockingScope blocked(platform_.clock);
    thread_->Join();
}

}  // namespace s120::test
