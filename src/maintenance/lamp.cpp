#include "api/driver.h"

namespace s120 {

// Lamp control is not available yet: the frames take the lock and report failure.
int32_t Driver::LampOn() {
    return WithDeviceLock(1, [] { return 0; });
}

int32_t Driver::LampOff() {
    return WithDeviceLock(1, [] { return 0; });
}

}  // namespace s120
