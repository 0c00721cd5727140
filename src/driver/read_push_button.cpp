#include <cstring>

#include "driver/driver.h"
#include "maintenance/button_debounce.h"

namespace s120 {

int32_t Driver::ReadPushButton(ButtonReport* report) {
    if (report == nullptr)
        return 1;
    std::memset(report, 0, sizeof *report);
    // During a scan no button is read, and what is pending stays for later.
    if (ScanInProgress())
        return 1;
    // Taking the value and leaving "nothing pending" is one step, so a press the poller
    // completes meanwhile is either reported now or kept for the next call.
    const uint8_t code = ButtonCode(buttonPoller_.TakePending());
    if (code != 0) {
        report->pressFlag = 0x81;
        report->buttonCode = code;
        report->pressed = 1;
    }
    return 1;
}

}  // namespace s120
