// The scan engine: lines at the line period, held in the image ring until the host reads them.
//
// Timing, in controller clocks from the start trigger (the engine's own time, which stands
// still while the engine holds back):
//   - moving scan: the line clock runs from the end of the carriage's ramp-up plus the pad
//     (MotionCommand::lineClockOrigin); the first line is the first whose period begins once
//     the feed is done, and a line is taken at every period that begins before the carriage has
//     stopped (its travel and ramp-down done);
//   - stationary scan (0xA6 bit 0 clear, the step sequencer idle): a line at every period from
//     the trigger on, for as long as the engine runs.
// A line can be read once its period has ended. The ring holds as many lines as fit between
// 0xA0-0xA2 and 0xA3-0xA5; a line whose period would begin with the ring full waits, and with
// it the line clock and the carriage (the carriage stops where it is and goes on when the host
// has read a line). Nothing is ever lost or overwritten.
// After the last line no more data come: a read for more waits, and the host's time-out ends
// it. Writing 0xF4 = 0 switches the engine off; lines not read by then are dropped and bulk-in
// reads the memory again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/carriage_motion.h"
#include "sim/scan_setup.h"

namespace s120::sim {

// Where the carriage was while a line was exposed (units, start and end of its period).
struct LineExposure {
    uint64_t line = 0;
    double fromUnits = 0;
    double toUnits = 0;
};

class LineSource {
  public:
    virtual ~LineSource() = default;
    // Writes the line's ScanSetup::lineBytes bytes.
    virtual void Render(const LineExposure& exposure, uint8_t* out) = 0;
};

class ScanEngine {
  public:
    // `motion` is the carriage's program for this scan (a resting carriage for a stationary
    // scan); it must stay alive and unchanged, but for StopAt, while the engine is on.
    void Start(const ScanSetup& setup, const CarriageMotion& motion, bool moving,
               uint64_t lineClockOrigin, uint64_t feedSteps, bool delivers, uint64_t deviceClock);
    void Stop(uint64_t deviceClock);
    bool on() const { return on_; }

    // Brings the engine's time up to `deviceClock`, holding back where the ring is full.
    void Advance(uint64_t deviceClock);
    uint64_t time() const { return time_; }
    bool holding() const;

    // Lines whose period has ended and bytes of them not read yet.
    uint64_t CompletedLines() const;
    uint64_t AvailableBytes() const;
    uint64_t linesInScan() const { return bounded_ ? lineCount_ : UINT64_MAX; }
    uint64_t bytesRead() const { return bytesRead_; }
    const ScanSetup& setup() const { return setup_; }

    // Copies up to `length` available bytes, rendering lines through `source` as needed.
    uint32_t Read(uint8_t* data, uint32_t length, LineSource& source);
    // The device clock at which the next line can be read; none when no more will come.
    std::optional<uint64_t> NextLineClock() const;

  private:
    uint64_t LineStart(uint64_t line) const { return firstLineStart_ + line * setup_.linePeriod; }

    bool on_ = false;
    ScanSetup setup_;
    const CarriageMotion* motion_ = nullptr;
    bool bounded_ = false;
    uint64_t lineCount_ = 0;
    uint64_t firstLineStart_ = 0;
    uint64_t time_ = 0;
    uint64_t lastClock_ = 0;
    uint64_t bytesRead_ = 0;
    std::vector<uint8_t> line_;
    std::optional<uint64_t> lineHeld_;
};

}  // namespace s120::sim
