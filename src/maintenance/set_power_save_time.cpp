#include "api/driver.h"

namespace s120 {

// Power-save control is not available yet.
int32_t Driver::SetPowerSaveTime(uint32_t /*minutes*/) {
    return WithDeviceLock(1, [] { return 0; });
}

}  // namespace s120
