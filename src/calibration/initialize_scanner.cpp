#include "api/driver.h"

namespace s120 {

// The power-on sequence is not available yet: the frame takes the lock and reports failure.
int32_t Driver::InitializeScanner() {
    return WithDeviceLock(1, [] { return 0; });
}

}  // namespace s120
