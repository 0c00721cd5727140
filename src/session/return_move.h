// The carriage's way home at the end of a scan: a fast backward move over the distance the
// scan has covered, sent without waiting for its end (the scanner stops the carriage at the
// home sensor).
#pragma once

#include "device/carriage_moves.h"
#include "model/scan_settings.h"

namespace s120 {

// The move for a scan as its settings stand after the scan (stepType 0 counts as 1).
CarriageMove ReturnMove(const ScanSettings& settings);

}  // namespace s120
