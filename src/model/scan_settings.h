// The per-scan settings record: what the scanner really runs at, filled from the caller's
// request and completed by the register and motor computations.
#pragma once

#include <cstdint>

namespace s120 {

// hwColourMode values.
inline constexpr uint8_t kColourModeColour = 4;
inline constexpr uint8_t kColourModeGrey = 2;
inline constexpr uint8_t kColourModeOneBit = 0;

struct ScanSettings {
    // Filled from the caller's request.
    uint16_t hwXRes = 0;  // 300, 600 or 1200
    uint16_t hwYRes = 0;  // 75 .. 1200
    uint16_t hwLeft = 0;
    uint16_t hwTop = 0;     // scanner lines
    uint16_t hwPixels = 0;  // pixels per raw line, always the whole sensor
    uint16_t hwLines = 0;   // raw lines to scan
    uint8_t hwBitsPerPixel = 0;
    uint8_t hwColourMode = 0;  // kColourMode*
    uint8_t greyChannel = 0;   // 1 red, 2 green, 3 blue
    uint32_t exposureTime = 0;
    uint8_t gammaEnable = 0;
    uint8_t shadingEnable = 0;
    uint8_t lampOn = 0;
    uint8_t scanMethod = 0;

    // Calibration trials.
    int32_t trialOffset = 0;
    uint16_t trialPwm[3] = {0, 0, 0};  // R, G, B lamp on-times
    uint8_t stationary = 0;            // 1: the carriage stands still during the scan

    // Scan register computation.
    uint8_t dummyLine = 0;  // dummy line periods added to every line; kept between calls
    uint32_t reg90Value = 0;
    uint8_t imageTopSlot = 0;
    uint8_t motorTableSlot = 0;

    // Motor speed computation.
    uint32_t linePeriod = 0;
    uint32_t motorStepTime = 0;
    uint32_t accStartStepTime = 0;
    uint8_t stepType = 0;
    float stepRatio = 0.0f;
    uint8_t stepDivider = 0;
    uint8_t gTableChoice = 0;
    // Added to the wait before the first step of the scan's acceleration (entry 0 of its
    // table): the phase of the carriage against the line clock that puts the scan itself
    // where its window is (setup/scan_feed.h). 0 for every other pass.
    int32_t standingDelta = 0;
};

}  // namespace s120
