// The cross-process scan flag as the scan path sees it: set from SetScanParameter until
// StopScan, it keeps every other caller off the device while a scan owns it.
#pragma once

#include "model/shared_attachment.h"

namespace s120 {

// Set, and by this process: a scan that another process set up is not this one's to stop.
inline bool ScanFlagSet(SharedAttachment& shared) {
    return shared.ScanInProgress() && shared.MarkScanInProgress();
}
inline void SetScanFlag(SharedAttachment& shared) {
    shared.MarkScanInProgress();
}
inline void ClearScanFlag(SharedAttachment& shared) {
    shared.ClearScanInProgress();
}

}  // namespace s120
