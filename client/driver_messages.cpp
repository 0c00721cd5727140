/*
 * Turns a failed driver call into an Outcome with a kind, a sentence for the user and the raw
 * status. The step matters as much as the status, because the same number means different things
 * at different moments: kStatusPositioningFailed is a carriage that missed its home position at
 * PowerOn, missed the scan area at Start, or stalled during the scan at Read. DriverFailure is the
 * entry point; Describe picks the kind and wording, using StepName for the general phrase and
 * WithStatus for the number.
 */
#include "driver_messages.h"

#include <string>

namespace s120client {

namespace {

// to_string has no uint8_t overload, so the status is promoted to an integer and printed as a
// number, not as a character: "the scan stopped" with 7 gives "the scan stopped (driver status
// 7)".
std::string WithStatus(const std::string& text, uint8_t status) {
    return text + " (driver status " + std::to_string(status) + ")";
}

// The phrases carry no closing punctuation because Describe appends either ": " and a detail or
// the status in brackets. The return after the switch covers a value outside the enumeration.
const char* StepName(DriverStep step) {
    switch (step) {
        case DriverStep::Open:
            return "the driver could not start";
        case DriverStep::PowerOn:
            return "power-on and calibration failed";
        case DriverStep::Request:
            return "the scan could not be set up";
        case DriverStep::Start:
            return "the scan could not start";
        case DriverStep::Read:
            return "the scan stopped";
        case DriverStep::Stop:
            return "the scanner could not be stopped";
        case DriverStep::LampOn:
            return "the lamp could not be switched on";
        case DriverStep::LampOff:
            return "the lamp could not be switched off";
        case DriverStep::PowerSave:
            return "power saving could not be set";
    }
    return "the driver failed";
}

Outcome Describe(DriverStep step, uint8_t status) {
    // StartScan, ReadScan and StopScan take no lock; a 162 after them was stored by the button
    // poller, whose refused polls during a scan overwrite the status.
    const bool locking =
        step != DriverStep::Start && step != DriverStep::Read && step != DriverStep::Stop;
    // Handled ahead of the switch because the answer is the same for every locking step. For
    // Start, Read and Stop the status goes on to the switch like any other.
    if (status == kStatusBusy && locking) {
        return Outcome::Fail(kOutcomeBusy,
                             WithStatus("the scanner is busy: another program is scanning or "
                                        "holds it; try again when it is done",
                                        status));
    }
    const std::string what = StepName(step);
    switch (step) {
        case DriverStep::Open:
            // The one message without a status number, as the advice is all the user needs;
            // DriverFailure still records the number in the outcome.
            if (status == kStatusNoScanner) {
                return Outcome::Fail(kOutcomeNoScanner,
                                     "no scanner found: is it plugged in and switched on?");
            }
            return Outcome::Fail(kOutcomeFailed, WithStatus(what, status));
        // Every failure here is kOutcomeCalibration; the status changes only the advice in the
        // text.
        case DriverStep::PowerOn:
            if (status == kStatusPositioningFailed)
                return Outcome::Fail(
                    kOutcomeCalibration,
                    WithStatus(what + ": the carriage could not be parked: it did not reach its "
                                      "home position (is the transport lock open and the "
                                      "carriage free to move?)",
                               status));
            if (status == kStatusDeviceFailed)
                return Outcome::Fail(
                    kOutcomeCalibration,
                    WithStatus(what + ": the scanner did not answer as expected or reported a "
                                      "fault (its lamp, its carriage or the USB link); try "
                                      "switching it off and on",
                               status));
            return Outcome::Fail(kOutcomeCalibration, WithStatus(what, status));
        case DriverStep::Request:
            // Only this status blames the request itself, hence kOutcomeInvalid; any other is a
            // plain failure that different settings may not cure.
            if (status == kStatusBadParameters)
                return Outcome::Fail(kOutcomeInvalid,
                                     WithStatus(what + ": the driver refused the scan area, "
                                                       "resolution or mode",
                                                status));
            return Outcome::Fail(kOutcomeFailed, WithStatus(what, status));
        // Starting a scan includes shading calibration and moving to the scan area, so this step
        // has the most distinct causes. Only the shading failure is reported as
        // kOutcomeCalibration; the rest are kOutcomeFailed.
        case DriverStep::Start:
            switch (status) {
                case kStatusShadingFailed:
                    return Outcome::Fail(kOutcomeCalibration,
                                         WithStatus("shading calibration failed", status));
                case kStatusStartTransferFailed:
                    return Outcome::Fail(
                        kOutcomeFailed,
                        WithStatus(what + ": the scanner did not start sending", status));
                case kStatusNoScanMemory:
                    return Outcome::Fail(kOutcomeFailed,
                                         WithStatus(what + ": out of memory for the scan", status));
                case kStatusDeviceFailed:
                    return Outcome::Fail(
                        kOutcomeFailed,
                        WithStatus(what + ": a transfer to the scanner failed or the scanner "
                                          "reported a fault while calibrating or moving to the "
                                          "scan area (its lamp, its carriage or the USB link)",
                                   status));
                case kStatusPositioningFailed:
                    return Outcome::Fail(
                        kOutcomeFailed,
                        WithStatus(what + ": the carriage did not reach the scan area", status));
                case kStatusReaderNotStarted:
                    return Outcome::Fail(
                        kOutcomeFailed,
                        WithStatus(what + ": the reader thread did not start", status));
                default:
                    return Outcome::Fail(
                        kOutcomeFailed,
                        WithStatus(what + ": a transfer to the scanner failed", status));
            }
        case DriverStep::Read:
            if (status == kStatusBlockMissing)
                return Outcome::Fail(kOutcomeFailed,
                                     WithStatus(what + ": scan data stopped arriving", status));
            if (status == kStatusDeviceFailed)
                return Outcome::Fail(
                    kOutcomeFailed,
                    WithStatus(what + ": the scanner reported a fault during the scan (its "
                                      "lamp, its carriage or the USB link)",
                               status));
            if (status == kStatusPositioningFailed)
                return Outcome::Fail(
                    kOutcomeFailed,
                    WithStatus(what + ": the carriage stopped moving during the scan", status));
            return Outcome::Fail(kOutcomeFailed, WithStatus(what, status));
        // A failure here comes after the image data has been read, so the first two messages tell
        // the user that the page is lost, not merely that stopping went wrong.
        case DriverStep::Stop:
            // Leaves out the step phrase: what matters to the user is that the image is wrong, not
            // that the stop failed.
            if (status == kStatusPositioningFailed)
                return Outcome::Fail(kOutcomeFailed,
                                     WithStatus("the carriage did not move during the scan: the "
                                                "image is not the page",
                                                status));
            if (status == kStatusDeviceFailed)
                return Outcome::Fail(
                    kOutcomeFailed,
                    WithStatus(what + ": the carriage did not return home; the page is not kept",
                               status));
            return Outcome::Fail(kOutcomeFailed, WithStatus(what, status));
        // LampOn, LampOff and PowerSave have no wording of their own per status: LampOn with 5
        // gives "the lamp could not be switched on (driver status 5)".
        default:
            return Outcome::Fail(kOutcomeFailed, WithStatus(what, status));
    }
}

}  // namespace

// Call this only once a step is known to have failed: no status is treated as success, and every
// path through Describe returns a failure. The raw status is stored here, in one place, so that no
// branch of Describe has to remember it.
Outcome DriverFailure(DriverStep step, uint8_t status) {
    Outcome outcome = Describe(step, status);
    outcome.driverStatus = status;
    return outcome;
}

}  // namespace s120client
