#include "driver/driver.h"

namespace s120 {

// Does not touch the scanner.
int32_t Driver::ResetScanner(uint32_t /*ignored*/) {
    return 1;
}

}  // namespace s120
