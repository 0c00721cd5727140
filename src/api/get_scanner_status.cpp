#include "api/driver.h"

namespace s120 {

// Reading the status clears it; a code above 255 is seen by its low byte only. A caller that
// passes no byte for a part of the answer simply does not get that part.
int32_t Driver::GetScannerStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* statusByte) {
    for (uint8_t* zero : {a, b, c}) {
        if (zero != nullptr)
            *zero = 0;
    }
    const int32_t status = driverStatus_.exchange(0, std::memory_order_relaxed);
    if (statusByte != nullptr)
        *statusByte = static_cast<uint8_t>(status);
    return 1;
}

}  // namespace s120
