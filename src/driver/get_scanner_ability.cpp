#include "driver/driver.h"
#include "setup/scanner_ability.h"

namespace s120 {

// No lock and no DriverStatus: the record holds only constants and the model name.
int32_t Driver::GetScannerAbility(AbilityInfo* info) {
    if (info != nullptr)
        FillScannerAbility(*info, transport_.ModelIndex());
    return 1;
}

}  // namespace s120
