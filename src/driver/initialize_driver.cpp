/*
 * Looks for the scanner under the device lock and, once it is found, sets the context to its
 * starting values.
 */
#include "driver/driver.h"
#include "model/context_initialization.h"

namespace s120 {

int32_t Driver::InitializeDriver() {
    return WithDeviceLock(0, [&] {
        // This way out comes before the context is touched, so without a scanner its old values
        // stay.
        if (!transport_.FindScanner()) {
            setDriverStatus(status::kNoScanner);
            return 0;
        }
        InitializeContext(context_, platform_.settings);
        InitializeRegisterLists(context_);
        context_.PowerSaveMinutes = 13;
        context_.Register90 = 0xFF;
        context_.calibration.LampReady = 0;
        context_.calibration.OffsetTrialMode = 0;
        context_.calibration.LampPwmValid = 0;
        context_.calibration.LampTrialMode = 0;
        return 1;
    });
}

}  // namespace s120
