#include "api/driver.h"

namespace s120 {

// The button poller is not available yet; the calls keep their results and report no press.
int32_t Driver::ResetPushButton() {
    return 1;
}

int32_t Driver::CheckPushButton(uint32_t /*ignored*/) {
    return 1;
}

int32_t Driver::InitialButton(ButtonInfo* /*info*/) {
    return 1;
}

int32_t Driver::ReadPushButton(ButtonReport* /*report*/) {
    return 1;
}

}  // namespace s120
