/*
 * Fills the caller's record from constants and the resolution held in rawScan_, taking no lock;
 * other fields stay zero.
 */
#include <cstring>

#include "driver/driver.h"
#include "maintenance/raw_service_scan.h"

namespace s120 {

int32_t Driver::ReadFlashRAMInfo(FlashRamInfo* info) {
    if (info == nullptr)
        return 1;
    std::memset(info, 0, sizeof *info);
    info->field0 = 1;
    info->field1 = 4;
    info->rawBytes = RawScanInfoBytes(rawScan_.settings.resolution);
    return 1;
}

}  // namespace s120
