// Debouncing the three push buttons from samples of the button register (bits 0-2 for buttons
// 1-3, a bit is 0 while its button is held down). A press counts when its button was seen down
// in at least four consecutive samples and is then seen up.
#pragma once

#include <cstdint>

namespace s120 {

inline constexpr uint8_t kButtonsUp = 0x07;  // register bits and PendingButtons: nothing down
inline constexpr uint8_t kButtonCount = 3;
inline constexpr uint8_t kPressSamples = 4;
inline constexpr uint32_t kIdleSampleMs = 100;
inline constexpr uint32_t kCountingSampleMs = 20;

struct ButtonDebounce {
    uint8_t counter[kButtonCount] = {0, 0, 0};  // consecutive samples seen down, up to 4
    bool armed[kButtonCount] = {false, false, false};
};

// A sample with two or more buttons down is a chord, not a press: it reads as all up.
uint8_t RejectChords(uint8_t sample);

// Counts one sample; returns the register bits of the buttons whose press has just completed.
uint8_t DebounceSample(ButtonDebounce& state, uint8_t sample);

// 20 ms while some press is being counted and none has reached four samples, else 100 ms.
uint32_t NextSampleDelayMs(const ButtonDebounce& state);

// The code ReadPushButton reports for the pending presses (0 bits of `pending`): bit 0 gives 3,
// else bit 1 gives 2, else bit 2 gives 1; nothing pending gives 0.
uint8_t ButtonCode(uint8_t pending);

}  // namespace s120
