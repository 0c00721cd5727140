#include "api/driver.h"

namespace s120 {

// Starting a scan is not available yet.
int32_t Driver::StartScan() {
    return 0;
}

}  // namespace s120
