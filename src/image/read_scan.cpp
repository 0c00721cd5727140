#include "api/driver.h"

namespace s120 {

// Reading scan data is not available yet.
int32_t Driver::ReadScan(uint32_t /*ignored*/, uint8_t* /*buffer*/, uint32_t /*byteCount*/) {
    setDriverStatus(status::kNone);
    return 0;
}

}  // namespace s120
