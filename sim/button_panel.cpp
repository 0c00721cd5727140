/*
 * Combines the held mask with the scheduled presses whose time window contains the moment asked
 * for.
 */
#include "sim/button_panel.h"

#include <algorithm>

namespace s120::sim {

void ButtonPanel::Press(const ButtonPress& press) {
    if (press.button >= 1 && press.button <= 3 && press.forMs > 0) {
        presses_.push_back(press);
    }
}

uint8_t ButtonPanel::DownAt(uint64_t nowMs) {
    uint8_t down = held_;
    for (const ButtonPress& press : presses_) {
        if (nowMs >= press.atMs && nowMs < press.atMs + press.forMs) {
            down |= static_cast<uint8_t>(1u << (press.button - 1));
        }
    }
    // Queries must not go back in time: a press that ended by `nowMs` is gone for good.
    std::erase_if(presses_,
                  [nowMs](const ButtonPress& press) { return nowMs >= press.atMs + press.forMs; });
    return down;
}

}  // namespace s120::sim
