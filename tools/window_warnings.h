// The client's warnings about a scan window cut to the bed, in the command line's words: the
// option whose value was cut (-l, -t, -x, -y) and the lengths in millimetres.
#pragma once

#include <string>

#include "scan_plan.h"

namespace s120tool {

// "-x 100.00mm reaches past the bed; using 16.09mm"
std::string WindowWarningText(const s120client::WindowWarning& warning);
// A window that misses the bed, in the words of the options: "the scan area lies past the bed:
// its top edge (-t) at 300.00mm is beyond the bed's bottom edge at 297.18mm; -t must be less
// than that".
std::string WindowPastBedText(const s120client::WindowPastBed& error);

}  // namespace s120tool
