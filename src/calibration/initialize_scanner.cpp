#include "api/driver.h"
#include "calibration/power_on_sequence.h"

namespace s120 {

namespace {
// Every way out of the sequence gives the scanner this long before the lock is released.
constexpr uint32_t kExitSettleMs = 100;
}  // namespace

int32_t Driver::InitializeScanner() {
    return WithDeviceLock(1, [this] {
        const int32_t result = RunPowerOnSequence(*this);
        commands().clock().Sleep(kExitSettleMs);
        return result;
    });
}

}  // namespace s120
