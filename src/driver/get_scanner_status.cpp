#include "driver/driver.h"

namespace s120 {

// Reading the status clears it; a code above 255 is seen by its low byte only. A null pointer
// is passed over.
int32_t Driver::GetScannerStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* statusByte) {
    for (uint8_t* unused : {a, b, c}) {
        if (unused)
            *unused = 0;
    }
    const auto status = static_cast<uint8_t>(status_.take());
    if (statusByte)
        *statusByte = status;
    return 1;
}

}  // namespace s120
