// Data-rate limit, motor step type and speed, motor profile and feed of a scan, over the motor
// arithmetic of the device layer. Pure: the results go into the bank-0 scan register list and
// the settings record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "device/motor_arithmetic.h"
#include "model/register_list.h"
#include "model/scan_settings.h"
#include "setup/pass_kind.h"
#include "transport/transport_result.h"

namespace s120 {

// Data rate of a scan in KB/s, truncated.
uint32_t ScanDataRate(const ScanSettings& settings, uint32_t linePeriod, uint32_t clockPeriodNs);

// The context values the motor computation reads.
struct MotorSpeedInputs {
    uint32_t transferRate = 0;   // KB/s the bus carries
    uint32_t clockPeriodNs = 0;  // one controller clock
    uint32_t originLines = 0;
    uint32_t scanStartSteps = 0;
    uint32_t carriagePosition = 0;
    bool scanConfigActive = false;
    bool preMoveDone = false;
    // The scan itself (ScanPass while StartScan configures it): the carriage's exact position
    // and where its first line should begin (setup/scan_feed.h), both in eighths of a full
    // step from home. Without a target the feed is the plain one (whole lines from the estimated
    // position).
    int64_t carriageEighths = 0;
    std::optional<double> startTargetEighths;
};

struct MotorSpeedResult {
    TransportResult status = kTransportOk;  // 0 or kMotorTimingUnsupported
    uint32_t dataRate = 0;                  // KB/s after the dummy lines
    uint32_t maxReadChunk = 0;              // for the context's MaxReadChunk; 0 on refusal
    // The scan itself with a start target: where its lines lie.
    std::optional<double> firstLineEighths;
    double lineEighths = 0;
};

// The motor step type a scan runs at: 2 (half steps) from 600 dpi down, and for a colour scan
// of 300 dpi across between 100 and 600 dpi down on a bus slower than 1000 KB/s; else 1 (full
// steps). The motor computation and the move before a scan both go by it.
uint8_t ScanStepType(const ScanSettings& settings, uint32_t transferRate);

// Lengthens the line period of the bank-0 list by the fewest clocks that registers 0xC9-0xCA
// can add to each exposure (0, 2, 3, 4, ...) so that the full-speed step divides it: a whole
// multiple of the prescaler's divider times the motor steps per line (stepType × 600 /
// hwYRes, when that is a whole number); with the prescaler, of the pad's divider (16, 64 or
// 256) times the steps per line. Then the programmed step time,
// (linePeriod / divider) / stepRatio (less 1 without the prescaler, for the counter's
// reload), is exact and the lines lie exactly one line apart. Returns the new line period.
uint32_t TrimLinePeriod(RegisterList& scanRegsLow, uint8_t stepType, uint16_t hwYRes);

// Completes the motor registers of `scanRegsLow` and the motor fields of `settings`.
MotorSpeedResult PlanMotorSpeed(ScanSettings& settings, PassKind pass,
                                const MotorSpeedInputs& inputs, RegisterList& scanRegsLow);

}  // namespace s120
