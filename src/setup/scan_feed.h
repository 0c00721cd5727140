// Where the scan itself begins: the feed (registers 0xEE and 0x8A) and the wait before the
// first step (entry 0 of the scan's acceleration table) that put the first line the scanner
// delivers where the caller's window needs it, whatever the carriage's position at the start.
//
// The plain feed moves the carriage by whole lines from an estimate of its position in
// whole full steps, and leave the phase of the line clock against the carriage to the ramp's
// sum. So the first line lies up to a line or two off the window, and off by a half step
// whenever the white reference stopped on an odd half step (which depends on how quickly the
// host read it: the device's timing). Here the driver computes the start instead, from the
// carriage's exact position (in eighths of a full step, 1/4800 inch) and the scan engine's
// timing:
//   - the scan's motor program makes the ramp's steps, then full-speed steps; a full-speed
//     step lasts FullSpeedStepClocks of registers 0xFD-0xFE;
//   - the line clock has a boundary at the end of the ramp plus the pad of 0xAE-0xAF (times
//     its divider), and one every line period from there;
//   - the first line is the one whose period begins at the first boundary once the feed (the
//     ramp and 0xEE/0x8A more steps) is done; it sees the bed from where the carriage is then,
//     over one line's travel.
// The feed chooses the boundary to a line; the wait before the first step moves the ramp, and
// with it the carriage, against the line clock, to a clock.
#pragma once

#include <cstdint>

#include "model/scan_settings.h"

namespace s120 {

// Where raw line 0 of the scan itself should begin, in eighths of a full step from the home
// stop (the carriage position that the sensor's red row looks at when the line's period
// begins), so that every finished line is where the caller's window puts it:
//   - the window's top: `originLines` (the document origin, 600-dpi lines from home) plus
//     `dwTop` (1/300 inch);
//   - a grey scan sees through the row of its channel: the green row looks 1/1200 inch nearer
//     home than the red one, the blue row 1/1200 inch farther (the rows the colour alignment
//     brings together with its delays of 1, 2 and 0 lines at 1200 dpi); colour
//     is registered on red;
//   - colour at 1200 dpi across: finished line m carries red of raw line m + 1;
//   - scaling down gives finished line f the source rows around f / yRatio, whose
//     centre lies half a source line below the top of row f / yRatio, while line f's own
//     centre is (f + 0.5) / yRatio: the start goes that difference lower.
double ScanStartTargetEighths(const ScanSettings& settings, uint32_t dwTop, uint32_t originLines,
                              uint16_t outYRes);

struct ScanFeedInputs {
    int64_t startEighths = 0;    // the carriage at the start trigger, from the home stop
    double targetEighths = 0;    // where raw line 0 should begin
    uint16_t rampSteps = 0;      // entries of the acceleration table (0xEC-0xED)
    uint32_t rampSum = 0;        // their sum, in prescaled clocks
    uint16_t standingEntry = 0;  // entry 0 of the table: the wait before the first step
    uint32_t eighthsPerStep = 8;
    uint32_t linePeriod = 0;  // clocks
    uint64_t stepClocks = 0;  // one full-speed step, clocks
    uint8_t f6 = 0;           // register 0xF6: the prescaler code, the pad's divider bits
};

struct ScanFeedPlan {
    uint32_t padSteps = 0;        // steps of the feed after the ramp (0xEE, 0x8A)
    int32_t standingDelta = 0;    // added to entry 0 of the acceleration table
    double firstLineEighths = 0;  // where raw line 0 begins with this plan
    double lineEighths = 0;       // and the carriage's travel in one line period
};

// The feed and wait that bring raw line 0 nearest the target. With the line period below
// 65536 clocks any phase of the line clock can be had and the line begins at the target to
// a clock; beyond, the pad reaches only part of a line period and the nearest is taken.
ScanFeedPlan PlanScanFeed(const ScanFeedInputs& inputs);

}  // namespace s120
