#include "api/driver.h"

namespace s120 {

// Writing the model number is not available yet: the frame only.
int32_t Driver::SetModelNumber(uint32_t /*modelNumber*/, uint32_t* result) {
    if (result)
        *result = 0;
    return WithDeviceLock(1, [] { return 0; });
}

}  // namespace s120
