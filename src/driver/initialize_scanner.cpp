#include "calibration/power_on_sequence.h"
#include "driver/driver.h"

namespace s120 {

namespace {
// Every way out of the sequence gives the scanner this long before the lock is released.
constexpr uint32_t kExitSettleMs = 100;
}  // namespace

int32_t Driver::InitializeScanner() {
    return WithDeviceLock(1, [this] {
        const int32_t result = RunPowerOnSequence(device_, status_, callerTool_);
        commands().clock().Sleep(kExitSettleMs);
        return result;
    });
}

}  // namespace s120
