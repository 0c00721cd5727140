// The cross-process scan flag as the scan path sees it: set from SetScanParameter until
// StopScan, it keeps every other caller off the device while a scan owns it.
#pragma once

#include "api/driver.h"

namespace s120 {

inline bool ScanFlagSet(Driver& driver) {
    return driver.shared().scanInProgress.load() != 0;
}
inline void SetScanFlag(Driver& driver) {
    driver.shared().scanInProgress.store(1);
}
inline void ClearScanFlag(Driver& driver) {
    driver.shared().scanInProgress.store(0);
}

}  // namespace s120
