// The callers' sequences that the sweeps walk, each with its table of what every call may
// answer when a transfer or an allocation goes wrong.
#pragma once

#include <vector>

#include "faults/fault_sweep.h"

namespace s120::faults {

// A scan request: a window at (left, top) of width × length (1/300 inch) at `dpi`.
ScanRequest MakeRequest(uint8_t mode, uint8_t bits, uint16_t dpi, uint16_t left, uint16_t top,
                        uint16_t width, uint16_t length);

// Finished bytes of one line of `request` (after SetScanParameter has adjusted it).
uint32_t LineBytes(const ScanRequest& request);

// The power-on sequence, full and short path.
Sequence PowerOnSequence();
Sequence PowerOnAgainSequence();

// A whole scan from SetScanParameter to StopScan, read in pieces of `pieceBytes`, after a
// power-on that is not swept.
Sequence WholeScanSequence(const char* name, const ScanRequest& request, uint32_t pieceBytes);

// The whole scans the sweeps use: several modes, resolutions and windows.
std::vector<Sequence> WholeScanSequences();

// One sequence per maintenance export that talks to the scanner.
std::vector<Sequence> MaintenanceSequences();

// The button poller started, run for a few seconds, and stopped.
Sequence ButtonPollerSequence();

}  // namespace s120::faults
