#include "driver/driver.h"

namespace s120 {

// Exists for the interface only.
int32_t Driver::ResetPushButton() {
    return 1;
}

}  // namespace s120
