#include "driver/driver.h"

namespace s120 {

// Exists for the interface only.
int32_t Driver::CheckPushButton(uint32_t /*ignored*/) {
    return 1;
}

}  // namespace s120
