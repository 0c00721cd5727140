#include "driver/driver.h"

namespace s120 {

// Shading is calibrated by every scan start; this call only takes and gives back the lock,
// whatever the type.
int32_t Driver::ShadingCalibration(uint32_t /*calibrationType*/) {
    return WithDeviceLock(0, [] { return 1; });
}

}  // namespace s120
