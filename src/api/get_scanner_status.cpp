#include "api/driver.h"

namespace s120 {

// Reading the status clears it; a code above 255 is seen by its low byte only.
int32_t Driver::GetScannerStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* statusByte) {
    *a = 0;
    *b = 0;
    *c = 0;
    *statusByte = static_cast<uint8_t>(driverStatus_.exchange(0, std::memory_order_relaxed));
    return 1;
}

}  // namespace s120
