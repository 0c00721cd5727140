// Progress on stderr with -p, by phase: power-on and calibration, shading and the move to the
// scan area, scanning (percentage, lines, time left), parking. On a terminal it is one line
// that is redrawn (a ticker keeps the elapsed time of a long phase moving); elsewhere each
// phase is one plain line and scanning is reported every tenth. Without -p nothing is shown.
// It is the listener of the tool's scanner session, which reports the phases and lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "progress_listener.h"

namespace s120tool {

// "scanning  42% 1474/3510 lines, 0:12 left" (no time left before the first tenth of a second
// of data, when it could only be a guess).
std::string ScanningText(uint32_t done, uint32_t total, double elapsedSeconds);
// "1:05" for 65 seconds.
std::string Duration(double seconds);

class Progress final : public s120client::ProgressListener {
  public:
    Progress(bool enabled, std::FILE* out, bool terminal);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The page number shown in front of the phase in a batch; 0 for none.
    void SetPage(int page);
    // A phase that runs inside one driver call (no lines to count).
    void Phase(const std::string& what);
    // Lines of the page received so far.
    void Lines(uint32_t done, uint32_t total);
    // The current phase is over; a terminal's line is kept, ended by a newline.
    void Done(const std::string& summary);
    // A message of its own, on its own line.
    void Note(const std::string& text);

    // The session's events, in the words above.
    void PhaseBegun(s120client::SessionPhase phase) override;
    void PhaseDone(s120client::SessionPhase phase, double seconds) override;
    void LinesReceived(uint32_t done, uint32_t total) override;
    void PageScanned(uint32_t lines, double readSeconds, double scanSeconds) override;

  private:
    void DrawLocked();
    void Tick();

    const bool enabled_;
    std::FILE* out_;
    const bool terminal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread ticker_;

    int page_ = 0;
    std::string phase_;
    bool counting_ = false;
    uint32_t done_ = 0, total_ = 0;
    int reportedTenths_ = -1;
    std::chrono::steady_clock::time_point phaseStart_;
    bool lineOpen_ = false;  // a terminal line is shown and not yet ended
};

}  // namespace s120tool
