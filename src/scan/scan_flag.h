// The cross-process scan flag as the scan path sees it: set from SetScanParameter until
// StopScan, it keeps every other caller off the device while a scan owns it.
#pragma once

#include "api/driver.h"

namespace s120 {

// Set, and by this process: a scan that another process set up is not this one's to stop.
inline bool ScanFlagSet(Driver& driver) {
    return driver.ScanInProgress() && driver.MarkScanInProgress();
}
inline void SetScanFlag(Driver& driver) {
    driver.MarkScanInProgress();
}
inline void ClearScanFlag(Driver& driver) {
    driver.ClearScanInProgress();
}

}  // namespace s120
