/*
 * Decodes the motor registers and tables into a step program, and works out when each of its steps
 * is done. DecodeMotion copies what it needs into a MotionCommand, so later writes to registers or
 * image memory leave that command unchanged. StepTimeline then turns the periods of such a program
 * into running end times. Its two queries look these up in opposite directions: steps to clocks,
 * and clocks to steps.
 */
#include "sim/motor_program.h"

#include <algorithm>
#include <bit>

namespace s120::sim {
namespace {

constexpr uint16_t kRegMoveControl = 0xF3;
constexpr uint16_t kRegPrescaler = 0xF6;
constexpr uint16_t kRegTableSlot = 0x9D;
constexpr uint16_t kRegDrive = 0xA6;
constexpr uint16_t kRegPhaseMode = 0x50;

// Offsets are in words. Ramp-down tables start 0x200 words, the 512 entries of a full table, after
// their ramp-up tables, so a full ramp-up ends just before its ramp-down. The last table, 0x3C00 +
// 0x200, ends exactly at the slot's end, 0x4000.
constexpr uint32_t kSlotWords = 0x4000;
constexpr uint32_t kForwardRamp = 0x3000;
constexpr uint32_t kBackwardRamp = 0x3C00;
constexpr uint32_t kRampDownOffset = 0x200;
constexpr uint32_t kScanRampUp = 0x3400;
constexpr uint32_t kScanRampDown = 0x3600;

std::vector<uint32_t> ReadTable(const ScannerMemory& memory, uint32_t word, uint32_t entries,
                                uint32_t prescaler) {
    // The count can come from a two-byte register, so it is cut to one table's length; otherwise
    // the read would run on into the next table.
    entries = std::min(entries, kMotorTableEntries);
    std::vector<uint32_t> periods(entries);
    for (uint32_t i = 0; i < entries; ++i) {
        // High slot numbers wrap around within image memory.
        const uint32_t value = memory.Word(0, (word + i) % kImageMemoryWords);
        // A zero word counts as 1, so that no step takes zero time.
        periods[i] = std::max<uint32_t>(value, 1) * prescaler;
    }
    return periods;
}

}  // namespace

// Ramps {10, 8} and {8} around 3 cruise steps of 5 clocks give upEnds_ 10, 18, a cruise from 18 to
// 33, downEnds_ 41 and 6 steps.
StepTimeline::StepTimeline(StepProgram program) : program_(std::move(program)) {
    // StepsDoneBy divides by this period, so it must not be 0.
    program_.cruisePeriod = std::max<uint32_t>(program_.cruisePeriod, 1);
    uint64_t t = 0;
    upEnds_.reserve(program_.rampUp.size());
    for (uint32_t period : program_.rampUp) {
        t += period;
        upEnds_.push_back(t);
    }
    cruiseStart_ = t;
    cruiseEnd_ = t + program_.cruiseSteps * program_.cruisePeriod;
    t = cruiseEnd_;
    downEnds_.reserve(program_.rampDown.size());
    for (uint32_t period : program_.rampDown) {
        t += period;
        downEnds_.push_back(t);
    }
    steps_ = program_.TotalSteps();
}

// Takes off each finished phase in turn. In the example above n = 4 leaves 2 cruise steps: 18 + 2
// × 5 = 28 clocks. An n beyond the program gives its end time.
uint64_t StepTimeline::TimeOfSteps(uint64_t n) const {
    const uint64_t up = upEnds_.size();
    if (n == 0) {
        return 0;
    }
    if (n <= up) {
        return upEnds_[n - 1];
    }
    n -= up;
    if (n <= program_.cruiseSteps) {
        return cruiseStart_ + n * program_.cruisePeriod;
    }
    n -= program_.cruiseSteps;
    n = std::min<uint64_t>(n, downEnds_.size());
    return n == 0 ? cruiseEnd_ : downEnds_[n - 1];
}

// A step counts as done at the very clock it ends, hence upper_bound: 10 clocks give 1 step, 9
// give none. At 28 clocks the result is 2 + 10 / 5 = 4, matching TimeOfSteps.
uint64_t StepTimeline::StepsDoneBy(uint64_t clocks) const {
    if (clocks < cruiseStart_) {
        return static_cast<uint64_t>(std::upper_bound(upEnds_.begin(), upEnds_.end(), clocks) -
                                     upEnds_.begin());
    }
    if (clocks < cruiseEnd_) {
        return upEnds_.size() + (clocks - cruiseStart_) / program_.cruisePeriod;
    }
    return upEnds_.size() + program_.cruiseSteps +
           static_cast<uint64_t>(std::upper_bound(downEnds_.begin(), downEnds_.end(), clocks) -
                                 downEnds_.begin());
}

uint32_t StepPrescaler(uint8_t f6) {
    const uint32_t code = f6 & 0x07;
    return code == 0 ? 1 : 1u << (code + 1);
}

uint32_t CruisePeriod(uint32_t value, uint8_t f6) {
    const uint32_t prescaler = StepPrescaler(f6);
    return prescaler == 1 ? value + 1 : std::max<uint32_t>(value, 1) * prescaler;
}

uint32_t PadDivider(uint8_t f6) {
    static constexpr uint32_t kDividers[4] = {1, 16, 64, 256};
    return kDividers[(f6 >> 4) & 0x03];
}

int UnitsPerStep(uint8_t reg50) {
    // The number of set bits counts, not which ones: 0x06 has two, so 4 microsteps of 2 units
    // each.
    const int microsteps = 1 << std::popcount(static_cast<unsigned>(reg50 & 0x0E));
    return 8 / microsteps;
}

MotionCommand DecodeMotion(const RegisterFile& registers, const ScannerMemory& memory) {
    MotionCommand command;
    const uint8_t control = registers.Get(kRegMoveControl);
    if ((control & 0x04) != 0) {
        command.kind = MotionKind::Scan;
        command.direction = +1;
    } else if ((control & 0x10) != 0) {
        command.kind = MotionKind::Seek;
    } else if ((control & 0x03) != 0) {
        command.kind = MotionKind::Move;
    } else {
        return command;
    }
    if (command.kind != MotionKind::Scan) {
        // Bit 0 wins when both direction bits are set; a seek with neither starts nothing.
        command.direction = (control & 0x01) != 0 ? +1 : (control & 0x02) != 0 ? -1 : 0;
        if (command.direction == 0) {
            command.kind = MotionKind::None;
            return command;
        }
    }
    command.energised = (registers.Get(kRegDrive) & 0x01) != 0;
    command.unitsPerStep = UnitsPerStep(registers.Get(kRegPhaseMode));

    const uint8_t f6 = registers.Get(kRegPrescaler);
    const uint32_t prescaler = StepPrescaler(f6);
    const uint32_t slotBase = registers.Get(kRegTableSlot) * kSlotWords;
    StepProgram& program = command.program;
    program.cruisePeriod = CruisePeriod(registers.GetLittleEndian(0xFD, 2), f6);

    switch (command.kind) {
        case MotionKind::Move: {
            program.cruiseSteps = registers.GetLittleEndian(0xE2, 3);
            if ((control & 0x20) == 0) {
                const uint32_t ramp =
                    slotBase + (command.direction > 0 ? kForwardRamp : kBackwardRamp);
                program.rampUp =
                    ReadTable(memory, ramp, registers.GetLittleEndian(0xE0, 2), prescaler);
                program.rampDown =
                    ReadTable(memory, ramp + kRampDownOffset, registers.Get(0xE5), prescaler);
            }
            break;
        }
        case MotionKind::Seek:
            program.cruiseSteps = registers.GetLittleEndian(0xE2, 3);
            break;
        case MotionKind::Scan: {
            program.rampUp = ReadTable(memory, slotBase + kScanRampUp,
                                       registers.GetLittleEndian(0xEC, 2), prescaler);
            const uint64_t travel = registers.GetLittleEndian(0xF0, 3);
            // The travel includes the ramp-up: 1000 steps with a 200-entry ramp leave 800. A ramp
            // longer than the travel still runs whole, and the test keeps the unsigned difference
            // from wrapping.
            program.cruiseSteps =
                travel > program.rampUp.size() ? travel - program.rampUp.size() : 0;
            program.rampDown =
                ReadTable(memory, slotBase + kScanRampDown, registers.Get(0xEF), prescaler);
            const uint64_t pad = registers.Get(0xEE) | (uint32_t{registers.Get(0x8A)} << 8);
            command.feedSteps = program.rampUp.size() + pad;
            uint64_t rampTime = 0;
            for (uint32_t period : program.rampUp) {
                rampTime += period;
            }
            // The ramp periods are already prescaled; the pad has its own divider. A ramp of 5000
            // clocks and a pad of 10 with divider 16 give 5160.
            command.lineClockOrigin =
                rampTime + uint64_t{registers.GetLittleEndian(0xAE, 2)} * PadDivider(f6);
            break;
        }
        case MotionKind::None:
            break;
    }
    return command;
}

}  // namespace s120::sim
