/*
 * Translates client outcomes into SANE status codes and those codes into fixed English texts,
 * without keeping any state. StatusOf tests the range of stop codes first and then single codes,
 * with I/O error as the answer for the rest.
 */
#include "status_mapping.h"

#include "driver_messages.h"

namespace s120sane {

using namespace s120client;

SANE_Status StatusOf(const Outcome& outcome) {
    // Stop codes are the base plus a cause, so a cancel arrives as kOutcomeStoppedBase + 1 and is
    // caught by range. This works only while all other codes lie below the base.
    if (outcome.status >= kOutcomeStoppedBase)
        return SANE_STATUS_CANCELLED;
    switch (outcome.status) {
        case kOutcomeOk:
            return SANE_STATUS_GOOD;
        case kOutcomeBusy:
            return SANE_STATUS_DEVICE_BUSY;
        case kOutcomeInvalid:
            return SANE_STATUS_INVAL;
        case kOutcomeAccessDenied:
            return SANE_STATUS_ACCESS_DENIED;
        case kOutcomeCalibration:
        case kOutcomeFailed:
            // The carriage that cannot reach its home sensor is the one failure a user can
            // clear by hand (a transport lock left closed, something on the mechanism).
            if (outcome.driverStatus == kStatusPositioningFailed)
                return SANE_STATUS_JAMMED;
            return SANE_STATUS_IO_ERROR;
        // Codes below the stop base that have no case of their own end here.
        default:
            return SANE_STATUS_IO_ERROR;
    }
}

SANE_String_Const StatusText(SANE_Status status) {
    switch (status) {
        case SANE_STATUS_GOOD:
            return "Success";
        case SANE_STATUS_UNSUPPORTED:
            return "Operation not supported";
        case SANE_STATUS_CANCELLED:
            return "Operation was cancelled";
        case SANE_STATUS_DEVICE_BUSY:
            return "Device busy";
        case SANE_STATUS_INVAL:
            return "Invalid argument";
        case SANE_STATUS_EOF:
            return "End of file reached";
        case SANE_STATUS_JAMMED:
            return "Device jammed";
        case SANE_STATUS_NO_DOCS:
            return "Document feeder out of documents";
        case SANE_STATUS_COVER_OPEN:
            return "Scanner cover is open";
        case SANE_STATUS_IO_ERROR:
            return "Error during device I/O";
        case SANE_STATUS_NO_MEM:
            return "Out of memory";
        case SANE_STATUS_ACCESS_DENIED:
            return "Access to resource has been denied";
    }
    // Reached by values outside the list, as the switch has no default. The texts are literals, so
    // the caller must not free them.
    return "Unknown status";
}

}  // namespace s120sane
