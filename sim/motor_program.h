// What the step sequencer runs when 0xF4 = 1 is written, decoded from the registers and the
// motor tables in image memory at that moment.
//
// Register 0xF3 chooses the program: bit 2 a scan (the data engine runs, the carriage moves
// away from home), else bit 4 a sensor seek, else bit 0 a move away from home or bit 1 a move
// toward home; bit 5 drops the ramps of a move. Nothing else starts anything.
//
//   move:  0xE0-0xE1 ramp-up entries, 0xE2-0xE4 steps at the period of 0xFD-0xFE,
//          0xE5 ramp-down entries; the ramp-up table at slot × 0x4000 + 0x3000 (away from
//          home) or + 0x3C00 (toward home), the ramp-down table 0x200 words after it
//          (slot = register 0x9D)
//   seek:  0xE2-0xE4 steps at the period of 0xFD-0xFE, no ramps
//   scan:  0xEC-0xED ramp-up entries from slot × 0x4000 + 0x3400, then steps at the period of
//          0xFD-0xFE until 0xF0-0xF2 steps have been made in all, then 0xEF ramp-down entries
//          from slot × 0x4000 + 0x3600
//
// A table word is a step of that many clocks times the prescaler of 0xF6 bits 0-2 (code 0
// divides by 1, code k by 2^(k+1)); a table holds at most 512 entries (its slot). The
// full-speed period of 0xFD-0xFE is a reload counter: without the prescaler (code 0) a step
// lasts value + 1 clocks, with it value prescaled clocks (value × 2^(k+1)). This is the
// device the driver programs: it writes (linePeriod / divider) / stepRatio, minus 1 only
// when the divider is 1, so that a step lasts linePeriod / stepRatio clocks either way, while
// its acceleration pad counts a table's sum as its clocks (times the divider when prescaled).
// Register 0xA6 bit 0 energises the motor; register 0x50 bits 1-3 set the microstep mode of
// the phase table the host loaded (none set: full steps; 0x02 half, 0x06 quarter, 0x0E eighth
// steps).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/register_file.h"
#include "sim/scanner_memory.h"

namespace s120::sim {

enum class MotionKind : uint8_t { None, Move, Seek, Scan };

// The step periods of one program, in controller clocks.
struct StepProgram {
    std::vector<uint32_t> rampUp;
    uint64_t cruiseSteps = 0;
    uint32_t cruisePeriod = 1;
    std::vector<uint32_t> rampDown;

    uint64_t TotalSteps() const { return rampUp.size() + cruiseSteps + rampDown.size(); }
};

// When each step of a program is done.
class StepTimeline {
  public:
    explicit StepTimeline(StepProgram program);

    uint64_t steps() const { return steps_; }
    // Clocks from the start until `n` steps are done (n at most steps()).
    uint64_t TimeOfSteps(uint64_t n) const;
    // Steps done by `clocks` after the start.
    uint64_t StepsDoneBy(uint64_t clocks) const;
    const StepProgram& program() const { return program_; }

  private:
    StepProgram program_;
    std::vector<uint64_t> upEnds_;    // time at which ramp-up step i is done
    std::vector<uint64_t> downEnds_;  // time at which ramp-down step i is done
    uint64_t cruiseStart_ = 0;
    uint64_t cruiseEnd_ = 0;
    uint64_t steps_ = 0;
};

struct MotionCommand {
    MotionKind kind = MotionKind::None;
    int direction = 0;       // +1 away from home, -1 toward home
    bool energised = false;  // 0xA6 bit 0
    int unitsPerStep = 8;    // eighths of a full step per step
    StepProgram program;
    // Scans only: steps of the feed before the first line (0xEC-0xED plus 0xEE, 0x8A), and the
    // clocks from the start to a boundary of the line clock: the end of the ramp-up plus the
    // pad of 0xAE-0xAF times the divider of 0xF6 bits 4-5 (1, 16, 64 or 256).
    uint64_t feedSteps = 0;
    uint64_t lineClockOrigin = 0;
};

inline constexpr uint32_t kMotorTableEntries = 512;

// Prescaler of register 0xF6 bits 0-2.
uint32_t StepPrescaler(uint8_t f6);
// Clocks of one full-speed step from the value of 0xFD-0xFE: value + 1 without the
// prescaler, value × the prescaler with it.
uint32_t CruisePeriod(uint32_t value, uint8_t f6);
// Divider of the scan's pad, register 0xF6 bits 4-5.
uint32_t PadDivider(uint8_t f6);
// Eighths of a full step that one step moves, from register 0x50.
int UnitsPerStep(uint8_t reg50);

MotionCommand DecodeMotion(const RegisterFile& registers, const ScannerMemory& memory);

}  // namespace s120::sim
