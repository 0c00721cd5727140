// The arithmetic of the motor's timing registers and tables: the line period a scan register
// list programs, the step-time prescaler, the power-law speed curves of the ramps and the pad
// that ends an acceleration on a line boundary. Pure; moves and scans both use it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "model/register_list.h"
#include "transport/transport_result.h"

namespace s120 {

// A configuration whose line period or step time the motor registers cannot express: no
// controller clock, no vertical resolution, a step time beyond the largest prescaler, a
// line period that is a whole multiple of 65536 clocks, or a feed beyond its registers.
inline constexpr TransportResult kMotorTimingUnsupported = 20;

// Length of one scan line in controller clocks, from the bank-0 scan register list.
uint32_t ComputeLinePeriod(const RegisterList& scanRegsLow);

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

// AccelerationPad over the value of register 0xF6 alone: the pad and the register's value
// after it (bits 4-5 the pad's divider: 1, 16, 64 or 256).
struct PadResult {
    uint32_t pad = 0;
    uint8_t f6 = 0;
};
std::optional<PadResult> AccelerationPadFor(uint8_t f6, uint16_t linePeriod,
                                            uint32_t accelerationSum);
// The divider of the pad that bits 4-5 of register 0xF6 select.
uint32_t PadDivider(uint8_t f6);
// The clocks of one full-speed step that registers 0xFD-0xFE = `value` make with the
// prescaler code of register 0xF6: value + 1 without the prescaler (the period counter
// reloads: why the step time is programmed 1 less when the divider is 1), value × the divider
// with it.
uint64_t FullSpeedStepClocks(uint32_t value, uint8_t f6);

}  // namespace s120
