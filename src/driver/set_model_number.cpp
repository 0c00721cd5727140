#include "calibration/controller_bring_up.h"
#include "driver/driver.h"
#include "maintenance/nvram.h"
#include "transport/power_on_image.h"

namespace s120 {

inline constexpr uint8_t kNvramAttempts = 3;

// Wakes and identifies the controller, writes the power-on image, then writes the model number
// into NVRAM word 0 and reads it back, up to three times. The caller's result word says
// whether the word read back holds the number; the result of the call only whether the
// controller answered.
int32_t Driver::SetModelNumber(uint32_t modelNumber, uint32_t* result) {
    if (result == nullptr)
        return 0;
    *result = 0;
    return WithDeviceLock(1, [&] {
        TransportResult status = commands_.SetHostState(4);
        BringUpController(device_, status);
        if (status != kTransportOk) {
            setDriverStatus(status::kDeviceFailed);
            return 0;
        }
        const TransportResult image =
            WriteDefaultRegisters(commands_, context_, platform_.settings);

        const uint8_t model = static_cast<uint8_t>(modelNumber);
        ScannerNvramLines lines(device_);
        bool verified = false;
        for (uint8_t attempt = 0; attempt < kNvramAttempts && !verified; ++attempt) {
            context_.NvramAttempt = attempt;
            // A write whose busy wait ran out has failed; its word is not read back.
            if (!NvramWriteWord(lines, platform_.clock, 0, ModelNumberWord(model)))
                continue;
            const uint16_t word = NvramReadWord(lines, 0);
            verified = ModelNumberWordValid(word);
            if (verified)
                *result = (word & 0xFF) == model ? 1 : 0;
        }
        if (image == kTransportOk)
            commands_.SetHostState(3);
        return 1;
    });
}

}  // namespace s120
