// From the client layer's outcomes to SANE's status codes, and SANE's status texts.
#pragma once

#include "outcome.h"
#include "sane_interface.h"

namespace s120sane {

// The status a failed (or stopped) step reports: busy → DEVICE_BUSY, a carriage that cannot
// move → JAMMED, other scanner failures → IO_ERROR, a stop → CANCELLED, a refused value →
// INVAL, a scanner this user may not open → ACCESS_DENIED.
SANE_Status StatusOf(const s120client::Outcome& outcome);

// sane_strstatus: a short English text for every status; "Unknown status" otherwise.
SANE_String_Const StatusText(SANE_Status status);

}  // namespace s120sane
