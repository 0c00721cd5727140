#include "driver/driver.h"

namespace s120 {

// The lamp is reported ready at once; nothing is asked of the scanner. Any thread may ask, also
// while another starts a scan (LampReady is a relaxed word).
int32_t Driver::GetLightStatus(uint8_t* lightStatus) {
    if (lightStatus == nullptr)
        return 1;
    context_.calibration.LampReady = 1;
    *lightStatus = 1;
    return 1;
}

}  // namespace s120
