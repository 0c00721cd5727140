// What a scanner session reports while it works, for a face to show: the phases that run
// inside one driver call (power-on and calibration, shading and the move to the scan area,
// parking), and the lines of a page as they arrive. The session calls the listener on its own
// thread, between driver calls.
#pragma once

#include <cstdint>

namespace s120client {

enum class SessionPhase { PowerOn, Shading, Parking };

// Each event does nothing here, so a face overrides only the events it shows; the base class
// itself is the listener that shows nothing.
class ProgressListener {
  public:
    virtual ~ProgressListener() = default;

    // A phase began.
    virtual void PhaseBegun(SessionPhase) {}
    // The phase ended as it should, after `seconds`. A phase that fails ends with the step's
    // outcome instead.
    virtual void PhaseDone(SessionPhase, double /*seconds*/) {}
    // `done` of the page's `total` lines have arrived (0 before the first read).
    virtual void LinesReceived(uint32_t /*done*/, uint32_t /*total*/) {}
    // The page's `lines` have all arrived: `readSeconds` after the first read was asked for,
    // `scanSeconds` after shading began.
    virtual void PageScanned(uint32_t /*lines*/, double /*readSeconds*/, double /*scanSeconds*/) {}
};

}  // namespace s120client
