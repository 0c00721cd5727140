#include "api/driver.h"
#include "api/driver_status.h"
#include "calibration/carriage_moves.h"
#include "image/pixel_chain_settings.h"
#include "image/return_move.h"
#include "scan/scan_flag.h"

namespace s120 {

// Ends what SetScanParameter began: the reader, the device scan, the carriage's way home, the
// scan's buffers and the carried state of the pixel chain, and the scan flag.
//
// A stop that fails while the scanner is still there leaves the flag set, so the caller can
// call StopScan again. A scanner that has gone away can never answer a second stop: then the
// scan's state is released and the flag cleared all the same, or every process would be
// refused the device for as long as this one lives.
int32_t Driver::StopScan() {
    ScannerContext& context = context_;
    Clock& clock = platform_.clock;

    session_.StopReader(clock);
    commands_.SetLampRegisters();

    if (ScanFlagSet(*this)) {
        TransportResult s = commands_.StopTrigger(20, true);
        if (s != kTransportOk) {
            setDriverStatus(status::kStopFailed);
            if (s == TERR_SCANNER_NOT_FOUND)
                EndScanSession();
            return 0;
        }
        context.Register90 = context.reg90Saved;
        clock.Sleep(10);
        ScanSettings& settings = context.scanSettings;
        if (settings.stepType == 0)
            settings.stepType = 1;
        s = MoveCarriage(*this, ReturnMove(settings));
        clock.Sleep(10);
        if (s == kTransportOk)
            s = commands_.WriteRegisters(RegisterList{{0x00, 0x00}, {0x86, 0x01}});
        if (s != kTransportOk) {
            setDriverStatus(status::kDeviceFailed);
            if (s == TERR_SCANNER_NOT_FOUND)
                EndScanSession();
            return 0;
        }
        commands_.SetPowerSaveRegisters(context.PowerSaveMinutes);
        commands_.SetHostState(3);
    }
    EndScanSession();
    return 1;
}

void Driver::EndScanSession() {
    // A reader that is still inside a transfer keeps its ring until it ends.
    session_.Release();
    context_.calibration.darkShading.reset();
    context_.calibration.whiteShading.reset();
    pixelChain_.ResetAfterScan(PixelChainSettingsFor(context_));
    ClearScanFlag(*this);
}

}  // namespace s120
