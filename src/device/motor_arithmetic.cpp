/*
 * Computes the numbers the motor registers and tables are programmed with. A step time first gets
 * a prescaler code for 0xF6; BuildSpeedCurve fills a ramp and returns its sum, from which the pad
 * to the next line boundary follows. The prescaler code has to be in 0xF6 before the pad is
 * computed, since the pad scales the sum by it.
 */
#include "device/motor_arithmetic.h"

#include "device/power_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace s120 {

namespace {

constexpr uint32_t kPrescaleLimit = 32700;
constexpr uint16_t kStanding = 60000;
constexpr uint32_t kPadDividers[] = {1, 16, 64, 256};

void SetBits(RegisterList& list, uint16_t reg, uint8_t mask, uint8_t bits) {
    list.Set(reg, static_cast<uint8_t>((list.Get(reg) & ~mask) | (bits & mask)));
}

uint32_t Value16(const RegisterList& list, uint16_t first) {
    return list.Get(first) | static_cast<uint32_t>(list.Get(static_cast<uint16_t>(first + 1))) << 8;
}

// Register 0xF6 with the pad's divider put into bits 4-5 for a prescaled ramp (the first
// divider at least the prescaler's); unchanged without the prescaler.
uint8_t PadDividerBits(uint8_t f6) {
    const uint32_t code = f6 & 0x07;
    if (code == 0)
        return f6;
    uint32_t index = 0;
    // Code 1 (divider 4) picks 16 and code 4 (divider 32) picks 64; code 7 needs 256, the last
    // entry, so the search ends inside the table.
    while (kPadDividers[index] < (1u << (code + 1)))
        ++index;
    return static_cast<uint8_t>((f6 & ~0x30) | (index << 4));
}

}  // namespace

uint32_t ComputeLinePeriod(const RegisterList& low) {
    const uint32_t exposure = Value16(low, 0xB0);
    uint32_t x = Value16(low, 0xC9);
    if (x != 0)
        x += 1;
    // An exposure of 2800 with the other registers 0 gives 2800 + 3 + 4 = 2807, and 8421 for a
    // colour line.
    uint32_t period =
        (exposure + low.Get(0xB2) + 3 * (low.Get(0xB3) + 1u) + 4 + 2u * low.Get(0xD9) + x) *
        (low.Get(0xCB) + 1u);
    // A colour line exposes the sensor three times, once per lamp colour.
    if ((low.Get(0xF5) & 0x01) == 0)
        period *= 3;
    return period;
}

Prescale PrescaleStepTime(uint64_t value) {
    if (value <= kPrescaleLimit)
        return Prescale{0, 1, true};
    // There is no divider of 2: the first one tried is 4. 40000 becomes 10000 with code 1; from
    // 8371200 on even 256 is not enough.
    for (uint32_t i = 2; i <= 8; ++i) {
        if ((value >> i) < kPrescaleLimit) {
            return Prescale{static_cast<uint8_t>(i - 1), 1u << i, true};
        }
    }
    return Prescale{0, 1, false};
}

uint32_t StepPrescaler(RegisterList& low, uint64_t value) {
    const Prescale prescale = PrescaleStepTime(value);
    if (prescale.fits)
        SetBits(low, 0xF6, 0x07, prescale.code);
    return prescale.divider;
}

uint32_t BuildSpeedCurve(std::span<uint16_t> table, uint16_t n, uint16_t start, uint16_t end,
                         float exponent) {
    const size_t count = std::min<size_t>(n, table.size());
    uint32_t sum = 0;
    if (count < 4) {
        for (size_t k = 0; k < count; ++k)
            table[k] = end;
        return static_cast<uint32_t>(count) * end;
    }
    const bool accelerating = start > end;
    const auto span =
        static_cast<uint32_t>(std::abs(static_cast<int32_t>(start) - static_cast<int32_t>(end)));
    const auto steps = static_cast<uint32_t>(count - 4);
    table[0] = table[1] = accelerating ? kStanding : start;
    // With six entries from 10000 to 2000 and exponent 1, `steps` is 2 and the table reads 60000,
    // 60000, 6000, 2000, 2000, 2000. With four entries `steps` is 0 and the loop does not run, so
    // nothing is scaled by it.
    for (size_t k = 1; k + 4 <= count; ++k) {
        // start ∓ span × (k / steps)^exponent, rounded down: exactly (device/power_curve.h).
        const PowerBounds change = ScaledPower(span, static_cast<uint32_t>(k), steps, exponent);
        const int32_t entry = accelerating ? int32_t{start} - static_cast<int32_t>(change.ceil)
                                           : int32_t{start} + static_cast<int32_t>(change.floor);
        table[k + 1] = static_cast<uint16_t>(entry);
    }
    table[count - 2] = table[count - 1] = accelerating ? end : kStanding;
    for (size_t k = 0; k < count; ++k)
        sum += table[k];
    return sum;
}

std::optional<PadResult> AccelerationPadFor(uint8_t f6, uint16_t linePeriod,
                                            uint32_t accelerationSum) {
    const uint32_t code = f6 & 0x07;
    uint32_t divider = 1;
    if (code != 0) {
        // The ramp counts prescaled clocks; the pad counts clocks divided by its own divider.
        accelerationSum <<= code + 1;
        f6 = PadDividerBits(f6);
        divider = PadDivider(f6);
    }
    const uint32_t l = linePeriod;
    if (l == 0)
        return std::nullopt;
    // The remainder is taken from a full line, so a ramp that already ends on a boundary gets one
    // more line. A sum of 132000 with lines of 8421 leaves 5685 and needs 2736; under code 1 the
    // sum counts as 528000 and the pad is 2523 / 16 = 157.
    return PadResult{(l - accelerationSum % l) / divider, f6};
}

std::optional<uint32_t> AccelerationPad(RegisterList& low, uint16_t linePeriod,
                                        uint32_t accelerationSum) {
    const uint8_t f6 = low.Get(0xF6);
    low.Set(0xF6, PadDividerBits(f6));
    const std::optional<PadResult> pad = AccelerationPadFor(f6, linePeriod, accelerationSum);
    if (!pad)
        return std::nullopt;
    return pad->pad;
}

uint32_t PadDivider(uint8_t f6) {
    return kPadDividers[(f6 >> 4) & 0x03];
}

uint64_t FullSpeedStepClocks(uint32_t value, uint8_t f6) {
    const uint32_t code = f6 & 0x07;
    if (code == 0)
        return uint64_t{value} + 1;
    // Value 2000 with code 1 makes 8000 clocks, against 2001 without the prescaler; a value of 0
    // counts as 1.
    return uint64_t{std::max<uint32_t>(value, 1)} << (code + 1);
}

}  // namespace s120
