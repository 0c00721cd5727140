#include "api/driver.h"

namespace s120 {

// Not available yet.
int32_t Driver::GetLightStatus(uint8_t* /*lightStatus*/) {
    return 1;
}

}  // namespace s120
