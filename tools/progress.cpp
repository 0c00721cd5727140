/*
 * Draws the state of a scan as text, either redrawing one terminal line or printing plain lines
 * elsewhere. The session's events are put into words and passed to Phase, Lines and Done, which
 * update the shared state and draw through DrawLocked. On a terminal a second thread redraws the
 * open line between events. mutex_ guards the changing state and the output, and is not recursive,
 * so the event methods leave the locking to the methods they call.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>

namespace s120tool {

namespace {

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

// Rounds to whole seconds before splitting, so 59.6 gives 1:00 and not 0:60. 3725 gives 1:02:05,
// and a negative time gives 0:00.
std::string Duration(double seconds) {
    const long whole = std::lround(std::max(0.0, seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string ScanningText(uint32_t done, uint32_t total, double elapsedSeconds) {
    // 100ull widens the product to 64 bits, which a large line count could overflow in 32. A total
    // of zero counts as complete instead of dividing by zero.
    const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(100ull * done / total);
    char text[96];
    std::snprintf(text, sizeof text, "scanning %3u%% %u/%u lines", percent, done, total);
    std::string line = text;
    // done > 0 protects the division and done < total keeps the unsigned subtraction from
    // wrapping. With 1000 of 4000 lines after 9 seconds, 9 * 3000 / 1000 gives 0:27 left.
    if (done > 0 && done < total && elapsedSeconds >= 0.1)
        line += ", " + Duration(elapsedSeconds * (total - done) / done) + " left";
    return line;
}

Progress::Progress(bool enabled, std::FILE* out, bool terminal)
    : enabled_(enabled), out_(out), terminal_(terminal) {
    // The thread starts in the body, not in the initialiser list, because it uses members declared
    // after ticker_.
    if (enabled_ && terminal_)
        ticker_ = std::thread([this] { Tick(); });
}

Progress::~Progress() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the ticker cannot miss it between testing stop_ and starting to
        // wait. The join must come after the lock is released, since the ticker needs it to leave
        // its wait.
        stop_ = true;
        if (lineOpen_) {
            std::fputc('\n', out_);
            lineOpen_ = false;
        }
    }
    wake_.notify_all();
    if (ticker_.joinable())
        ticker_.join();
}

void Progress::Tick() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, std::chrono::milliseconds(250));
        // stop_ is tested again after the wait, so that nothing is drawn after the destructor's
        // final newline.
        if (!stop_ && lineOpen_)
            DrawLocked();
    }
}

void Progress::SetPage(int page) {
    std::lock_guard lock(mutex_);
    page_ = page;
}

// The caller must hold mutex_.
void Progress::DrawLocked() {
    std::string text = page_ > 0 ? "page " + std::to_string(page_) + ": " : "";
    const double elapsed = Seconds(std::chrono::steady_clock::now() - phaseStart_);
    if (counting_) {
        text += ScanningText(done_, total_, elapsed);
    } else {
        text += phase_;
        if (terminal_)
            text += " " + Duration(elapsed);
    }
    if (terminal_) {
        // Returns to the first column and erases the line, so a shorter text leaves no remains of
        // a longer one.
        std::fprintf(out_, "\r\033[K%s", text.c_str());
        lineOpen_ = true;
    } else {
        std::fprintf(out_, "s120-scan: %s\n", text.c_str());
    }
    std::fflush(out_);
}

void Progress::Phase(const std::string& what) {
    if (!enabled_)
        return;
    std::lock_guard lock(mutex_);
    if (lineOpen_) {
        std::fputc('\n', out_);
        lineOpen_ = false;
    }
    phase_ = what;
    counting_ = false;
    phaseStart_ = std::chrono::steady_clock::now();
    DrawLocked();
}

void Progress::Lines(uint32_t done, uint32_t total) {
    if (!enabled_)
        return;
    std::lock_guard lock(mutex_);
    if (!counting_) {
        if (lineOpen_) {
            std::fputc('\n', out_);
            lineOpen_ = false;
        }
        counting_ = true;
        // No tenth equals -1, so the first call of a count is reported even off a terminal.
        reportedTenths_ = -1;
        phaseStart_ = std::chrono::steady_clock::now();
    }
    done_ = done;
    total_ = total;
    // Off a terminal a line is printed only when this value changes: of 1000 lines, 350 and 399
    // both give 3, and 400 gives 4.
    const int tenths = total == 0 ? 10 : static_cast<int>(10ull * done / total);
    if (terminal_ || tenths != reportedTenths_) {
        reportedTenths_ = tenths;
        DrawLocked();
    }
}

void Progress::Done(const std::string& summary) {
    if (!enabled_)
        return;
    std::lock_guard lock(mutex_);
    const std::string prefix = page_ > 0 ? "page " + std::to_string(page_) + ": " : "";
    // An open line is overwritten by the summary, not ended first as in Phase. Clearing counting_
    // below makes the next Lines call start a new count with its own clock.
    if (terminal_)
        std::fprintf(out_, "\r\033[K%s%s\n", prefix.c_str(), summary.c_str());
    else
        std::fprintf(out_, "s120-scan: %s%s\n", prefix.c_str(), summary.c_str());
    std::fflush(out_);
    lineOpen_ = false;
    counting_ = false;
    phase_.clear();
}

void Progress::PhaseBegun(s120client::SessionPhase phase) {
    using s120client::SessionPhase;
    switch (phase) {
        case SessionPhase::PowerOn:
            Phase("power-on and calibration (controller, memory timing, front-end offsets, lamp)");
            break;
        case SessionPhase::Shading:
            Phase("shading calibration and moving to the scan area");
            break;
        case SessionPhase::Parking:
            Phase("parking");
            break;
    }
}

void Progress::PhaseDone(s120client::SessionPhase phase, double seconds) {
    using s120client::SessionPhase;
    switch (phase) {
        case SessionPhase::PowerOn:
            Done("power-on and calibration done in " + Duration(seconds));
            break;
        case SessionPhase::Shading:
            break;  // the scanning line that follows takes its place
        case SessionPhase::Parking:
            Done("parked");
            break;
    }
}

void Progress::LinesReceived(uint32_t done, uint32_t total) {
    Lines(done, total);
}

void Progress::PageScanned(uint32_t lines, double readSeconds, double scanSeconds) {
    Done("scanned " + std::to_string(lines) + " lines in " + Duration(readSeconds) + " (" +
         Duration(scanSeconds) + " with shading)");
}

// Prints even when progress is disabled. After it no line is open, so the ticker stays quiet until
// the next phase or line count draws.
void Progress::Note(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (lineOpen_) {
        std::fputc('\n', out_);
        lineOpen_ = false;
    }
    std::fprintf(out_, "s120-scan: %s\n", text.c_str());
    std::fflush(out_);
}

}  // namespace s120tool
