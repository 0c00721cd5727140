/*
 * Turns a failed driver step and its status byte into an Outcome with an exit status and a
 * message. DriverFailure first handles a busy scanner, then chooses by step, because the same
 * status can mean different things at different steps. StepName supplies the general wording,
 * which known statuses extend or replace, and WithStatus appends the number.
 */
#include "driver_messages.h"

#include <string>

namespace s120tool {

namespace {

// to_string promotes the byte to int, so it prints as a number and not as a character: "the scan
// stopped (driver status 162)".
std::string WithStatus(const std::string& text, uint8_t status) {
    return text + " (driver status " + std::to_string(status) + ")";
}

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
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new step lacks its text.
    return "the driver failed";
}

}  // namespace

Outcome DriverFailure(DriverStep step, uint8_t status) {
    // StartScan, ReadScan and StopScan take no lock; a 162 after them was stored by the button
    // poller, whose refused polls during a scan overwrite the status.
    const bool locking =
        step != DriverStep::Start && step != DriverStep::Read && step != DriverStep::Stop;
    // Has to come before the switch, whose cases do not look for the busy status. At Open it gives
    // kExitBusy; at Read it falls through and is reported as "the scan stopped".
    if (status == kStatusBusy && locking) {
        return Outcome::Fail(kExitBusy,
                             WithStatus("the scanner is busy: another program is scanning or "
                                        "holds it; try again when it is done",
                                        status));
    }
    const std::string what = StepName(step);
    switch (step) {
        case DriverStep::Open:
            // The one message without a status number: it tells the user what to check instead.
            if (status == kStatusNoScanner) {
                return Outcome::Fail(kExitNoScanner,
                                     "no scanner found: is it plugged in and switched on? "
                                     "(-d sim uses the virtual scanner)");
            }
            return Outcome::Fail(kExitFailed, WithStatus(what, status));
        // Every failure here exits with kExitCalibration; the status only decides what the text
        // adds.
        case DriverStep::PowerOn:
            if (status == kStatusPositioningFailed)
                return Outcome::Fail(
                    kExitCalibration,
                    WithStatus(what + ": the carriage could not be parked", status));
            if (status == kStatusDeviceFailed)
                return Outcome::Fail(
                    kExitCalibration,
                    WithStatus(what + ": the scanner did not answer as expected", status));
            return Outcome::Fail(kExitCalibration, WithStatus(what, status));
        case DriverStep::Request:
            // Reported as a usage error because the refused values come from the scan request; any
            // other status at this step is a general failure.
            if (status == kStatusBadParameters)
                return Outcome::Fail(kExitUsage,
                                     WithStatus(what + ": the driver refused the scan area, "
                                                       "resolution or mode",
                                                status));
            return Outcome::Fail(kExitFailed, WithStatus(what, status));
        case DriverStep::Start:
            switch (status) {
                // The only Start failure that exits with kExitCalibration, and its text replaces
                // the step's general wording instead of extending it.
                case kStatusShadingFailed:
                    return Outcome::Fail(kExitCalibration,
                                         WithStatus("shading calibration failed", status));
                case kStatusStartTransferFailed:
                    return Outcome::Fail(
                        kExitFailed,
                        WithStatus(what + ": the scanner did not start sending", status));
                case kStatusNoScanMemory:
                    return Outcome::Fail(kExitFailed,
                                         WithStatus(what + ": out of memory for the scan", status));
                case kStatusReaderNotStarted:
                    return Outcome::Fail(
                        kExitFailed,
                        WithStatus(what + ": the reader thread did not start", status));
                // Takes each status not listed above, including busy, which the earlier check lets
                // through for this step.
                default:
                    return Outcome::Fail(
                        kExitFailed,
                        WithStatus(what + ": a transfer to the scanner failed", status));
            }
        case DriverStep::Stop:
            // The same status means a carriage that could not be parked at PowerOn; here the scan
            // has already run, so the message warns about the image.
            if (status == kStatusPositioningFailed)
                return Outcome::Fail(kExitFailed,
                                     WithStatus("the carriage did not move during the scan: the "
                                                "image is not the page",
                                                status));
            return Outcome::Fail(kExitFailed, WithStatus(what, status));
        case DriverStep::Read:
            if (status == kStatusBlockMissing)
                return Outcome::Fail(kExitFailed,
                                     WithStatus(what + ": scan data stopped arriving", status));
            return Outcome::Fail(kExitFailed, WithStatus(what, status));
        // LampOn, LampOff and PowerSave end here with their StepName text, as would a new step
        // without a case of its own.
        default:
            return Outcome::Fail(kExitFailed, WithStatus(what, status));
    }
}

}  // namespace s120tool
