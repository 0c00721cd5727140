// Line period, data-rate limit, motor step type and speed, motor profile and feed of a scan,
// and the arithmetic of the motor tables: prescaler, speed curves, acceleration pad. Pure:
// the results go into the bank-0 scan register list and the settings record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "scan/pass_kind.h"
#include "scan/scan_settings.h"
#include "transport/register_list.h"
#include "transport/transport_result.h"

namespace s120 {

// A configuration whose line period or step time the motor registers cannot express: no
// controller clock, no vertical resolution, a step time beyond the largest prescaler, a
// line period that is a whole multiple of 65536 clocks, or a feed beyond its registers.
inline constexpr TransportResult kMotorTimingUnsupported = 20;

// Length of one scan line in controller clocks, from the bank-0 scan register list.
uint32_t ComputeLinePeriod(const RegisterList& scanRegsLow);

// Data rate of a scan in KB/s, truncated.
uint32_t ScanDataRate(const ScanSettings& settings, uint32_t linePeriod, uint32_t clockPeriodNs);

struct Prescale {
    uint8_t code = 0;      // bits 0-2 of register 0xF6
    uint32_t divider = 1;  // 1, or 2^(code + 1)
    bool fits = true;      // false: no divider up to 256 brings the value below 32700
};
// The prescaler that brings a step time below 32700 prescaled clocks.
Prescale PrescaleStepTime(uint64_t value);
// PrescaleStepTime, with the code put into bits 0-2 of register 0xF6 when it fits.
uint32_t StepPrescaler(RegisterList& scanRegsLow, uint64_t value);

// Fills n entries of a power-law ramp from `start` to `end` (n is cut to the table's size)
// and returns their sum. 60000 marks the motor standing: before an acceleration and after a
// deceleration.
uint32_t BuildSpeedCurve(std::span<uint16_t> table, uint16_t n, uint16_t start, uint16_t end,
                         float exponent);

// Clocks to add after an acceleration ramp so that it ends on a line boundary; may set the
// pad's divider in bits 4-5 of register 0xF6. Empty when the line period, taken as 16 bits,
// is 0.
std::optional<uint32_t> AccelerationPad(RegisterList& scanRegsLow, uint16_t linePeriod,
                                        uint32_t accelerationSum);

// The context values the motor computation reads.
struct MotorSpeedInputs {
    uint32_t transferRate = 0;   // KB/s the bus carries
    uint32_t clockPeriodNs = 0;  // one controller clock
    uint32_t originLines = 0;
    uint32_t scanStartSteps = 0;
    uint32_t carriagePosition = 0;
    bool scanConfigActive = false;
    bool preMoveDone = false;
};

struct MotorSpeedResult {
    TransportResult status = kTransportOk;  // 0 or kMotorTimingUnsupported
    uint32_t dataRate = 0;                  // KB/s after the dummy lines
    uint32_t maxReadChunk = 0;              // for the context's MaxReadChunk; 0 on refusal
};

// Completes the motor registers of `scanRegsLow` and the motor fields of `settings`.
MotorSpeedResult PlanMotorSpeed(ScanSettings& settings, PassKind pass,
                                const MotorSpeedInputs& inputs, RegisterList& scanRegsLow);

}  // namespace s120
