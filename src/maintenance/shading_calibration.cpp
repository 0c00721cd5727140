#include "api/driver.h"

namespace s120 {

// Not available yet: the frame only.
int32_t Driver::ShadingCalibration(uint32_t /*calibrationType*/) {
    return WithDeviceLock(0, [] { return 1; });
}

}  // namespace s120
