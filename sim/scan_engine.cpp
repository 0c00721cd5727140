/*
 * Turns device time into scan lines and hands their bytes to the host. Start fixes where the first
 * line begins and how many there are, and Advance moves the engine's own time on until the ring
 * would overflow. The lines completed and the bytes available are worked out from that time and
 * from bytesRead_, so there is no stored queue. Read renders a line only when its bytes are asked
 * for, using the motion given to Start.
 */
#include "sim/scan_engine.h"

#include <algorithm>
#include <cstring>

namespace s120::sim {

void ScanEngine::Start(const ScanSetup& setup, const CarriageMotion& motion, bool moving,
                       uint64_t lineClockOrigin, uint64_t feedSteps, bool delivers,
                       uint64_t deviceClock) {
    on_ = true;
    setup_ = setup;
    motion_ = &motion;
    time_ = 0;
    lastClock_ = deviceClock;
    bytesRead_ = 0;
    lineHeld_.reset();
    line_.assign(setup_.lineBytes, 0);
    const uint64_t period = setup_.linePeriod;
    // The engine still counts as on, but with a bounded scan of zero lines: nothing becomes
    // available and NextLineClock gives none.
    if (!setup_.problem.empty() || !delivers) {
        bounded_ = true;
        lineCount_ = 0;
        firstLineStart_ = 0;
        return;
    }
    if (!moving) {
        bounded_ = false;
        firstLineStart_ = 0;
        return;
    }
    bounded_ = true;
    if (feedSteps > motion.endSteps()) {
        lineCount_ = 0;
        return;
    }
    const uint64_t feedEnd = motion.timeline().TimeOfSteps(feedSteps);
    // The first boundary of the line clock at or after the end of the feed.
    uint64_t first = lineClockOrigin;
    if (first < feedEnd) {
        // Rounds up to a whole period: origin 100, feed end 170 and period 30 give 100 + 90 = 190.
        first += (feedEnd - first + period - 1) / period * period;
    } else {
        // Steps back by whole periods without passing the feed end: origin 100, feed end 35 and
        // period 30 give 100 - 60 = 40.
        first -= (first - feedEnd) / period * period;
    }
    firstLineStart_ = first;
    const uint64_t end = motion.endTime();
    // Rounds up because a line counts if it begins before the end: first 40, end 100 and period 30
    // give two lines, at 40 and 70.
    lineCount_ = end > first ? (end - first + period - 1) / period : 0;
}

void ScanEngine::Stop(uint64_t deviceClock) {
    if (on_) {
        Advance(deviceClock);
    }
    on_ = false;
    motion_ = nullptr;
    lineHeld_.reset();
}

void ScanEngine::Advance(uint64_t deviceClock) {
    if (!on_ || deviceClock <= lastClock_) {
        return;
    }
    uint64_t next = time_ + (deviceClock - lastClock_);
    // Moves on even when the engine is held below, so time spent waiting for the host is dropped
    // and not caught up later.
    lastClock_ = deviceClock;
    // The first line that finds no room in the ring waits at the start of its period.
    const uint64_t blocked =
        bytesRead_ / std::max<uint32_t>(setup_.lineBytes, 1) + setup_.ringLines;
    if (!bounded_ || blocked < lineCount_) {
        next = std::min(next, LineStart(blocked));
    }
    time_ = std::max(time_, next);
}

bool ScanEngine::holding() const {
    if (!on_) {
        return false;
    }
    const uint64_t blocked =
        bytesRead_ / std::max<uint32_t>(setup_.lineBytes, 1) + setup_.ringLines;
    return (!bounded_ || blocked < lineCount_) && time_ >= LineStart(blocked);
}

uint64_t ScanEngine::CompletedLines() const {
    // Returning early also keeps the unsigned subtraction below from wrapping while the feed is
    // still under way.
    if (!on_ || time_ < firstLineStart_ + setup_.linePeriod) {
        return 0;
    }
    const uint64_t done = (time_ - firstLineStart_) / setup_.linePeriod;
    return bounded_ ? std::min(done, lineCount_) : done;
}

uint64_t ScanEngine::AvailableBytes() const {
    const uint64_t produced = CompletedLines() * setup_.lineBytes;
    return produced > bytesRead_ ? produced - bytesRead_ : 0;
}

uint32_t ScanEngine::Read(uint8_t* data, uint32_t length, LineSource& source) {
    // The cap keeps the loop within completed lines. It also means the loop runs only when
    // lineBytes is not zero, so the divisions in it are sound.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(length, AvailableBytes()));
    uint32_t done = 0;
    while (done < count) {
        const uint64_t line = bytesRead_ / setup_.lineBytes;
        const uint32_t offset = static_cast<uint32_t>(bytesRead_ % setup_.lineBytes);
        // The rendered line is kept between calls, so a host that reads one line in several short
        // pieces gets them all from a single rendering.
        if (lineHeld_ != line) {
            const uint64_t start = LineStart(line);
            LineExposure exposure{line, motion_->SmoothPositionAt(start),
                                  motion_->SmoothPositionAt(start + setup_.linePeriod)};
            source.Render(exposure, line_.data());
            lineHeld_ = line;
        }
        const uint32_t piece = std::min(count - done, setup_.lineBytes - offset);
        std::memcpy(data + done, line_.data() + offset, piece);
        done += piece;
        bytesRead_ += piece;
    }
    return count;
}

std::optional<uint64_t> ScanEngine::NextLineClock() const {
    if (!on_) {
        return std::nullopt;
    }
    const uint64_t completed = CompletedLines();
    if (bounded_ && completed >= lineCount_) {
        return std::nullopt;
    }
    // Converts engine time back to device time: at time 70 and device clock 1000, a line ready at
    // 100 can be read at 1030. While the engine is held, this counts as if room appeared now.
    const uint64_t ready = LineStart(completed) + setup_.linePeriod;
    return lastClock_ + (ready > time_ ? ready - time_ : 0);
}

}  // namespace s120::sim
