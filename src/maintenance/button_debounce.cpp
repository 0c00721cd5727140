/*
 * Turns raw button samples, where 0 means down, into completed presses. A sample passes
 * RejectChords first, then DebounceSample updates the counters in ButtonDebounce, and
 * NextSampleDelayMs reads the same counters to pace the sampling.
 */
#include "maintenance/button_debounce.h"

namespace s120 {

uint8_t RejectChords(uint8_t sample) {
    int down = 0;
    for (uint8_t b = 0; b < kButtonCount; ++b) {
        if ((sample & (1u << b)) == 0)
            ++down;
    }
    return down >= 2 ? kButtonsUp : sample;
}

uint8_t DebounceSample(ButtonDebounce& state, uint8_t sample) {
    uint8_t completed = 0;
    for (uint8_t b = 0; b < kButtonCount; ++b) {
        if ((sample & (1u << b)) == 0) {
            if (state.counter[b] < kPressSamples)
                ++state.counter[b];
        } else if (state.counter[b] == kPressSamples) {
            // The first up sample after four down arms the button, so the check below completes
            // the press in this same call; after only three, the count restarts at 0.
            state.armed[b] = true;
        } else {
            state.counter[b] = 0;
            state.armed[b] = false;
        }
        if (state.counter[b] == kPressSamples && state.armed[b]) {
            completed = static_cast<uint8_t>(completed | (1u << b));
            state.counter[b] = 0;
            state.armed[b] = false;
        }
    }
    return completed;
}

uint32_t NextSampleDelayMs(const ButtonDebounce& state) {
    bool counting = false;
    for (uint8_t b = 0; b < kButtonCount; ++b) {
        // A full count waits only for the release, so the slow rate suffices.
        if (state.counter[b] >= kPressSamples)
            return kIdleSampleMs;
        if (state.counter[b] > 0)
            counting = true;
    }
    return counting ? kCountingSampleMs : kIdleSampleMs;
}

uint8_t ButtonCode(uint8_t pending) {
    if ((pending & 0x01) == 0)
        return 3;
    if ((pending & 0x02) == 0)
        return 2;
    if ((pending & 0x04) == 0)
        return 1;
    return 0;
}

}  // namespace s120
