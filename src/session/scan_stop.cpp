#include "session/scan_stop.h"

#include "device/carriage_moves.h"
#include "pipeline/pixel_chain_settings.h"
#include "session/return_move.h"
#include "session/scan_flag.h"

namespace s120 {

// Ends what SetScanParameter began: the reader, the device scan, the carriage's way home, the
// scan's buffers and the carried state of the pixel chain, and the scan flag.
//
// A stop that fails while the scanner is still there leaves the flag set, so the caller can
// call StopScan again. A scanner that has gone away can never answer a second stop: then the
// scan's state is released and the flag cleared all the same, or every process would be
// refused the device for as long as this one lives.
int32_t StopScanning(const ScanLinks& scan) {
    const DeviceLink& device = scan.device;
    ScannerContext& context = device.context;
    ControllerCommands& commands = device.commands;
    Clock& clock = device.clock;

    scan.session.StopReader(clock);
    commands.SetLampRegisters();
    bool carriageStayedHome = false;

    if (ScanFlagSet(scan.shared)) {
        TransportResult s = commands.StopTrigger(20, true);
        if (s != kTransportOk) {
            scan.status.set(status::kStopFailed);
            if (s == TERR_SCANNER_NOT_FOUND)
                EndScanSession(scan);
            return 0;
        }
        context.Register90 = context.reg90Saved;
        clock.Sleep(10);
        ScanSettings& settings = context.scanSettings;
        if (settings.stepType == 0)
            settings.stepType = 1;
        // A scan whose first line came had fed the carriage to the window, far from the home
        // sensor: a return move that finds the sensor seeing it means it never moved.
        const bool out = scan.session.carriageOut();
        MoveReport back;
        s = MoveCarriage(device, ReturnMove(settings), &back);
        scan.session.NoteReturnMove();
        carriageStayedHome = out && s == kTransportOk && back.startedAtHome;
        clock.Sleep(10);
        if (s == kTransportOk)
            s = commands.WriteRegisters(RegisterList{{0x00, 0x00}, {0x86, 0x01}});
        if (s != kTransportOk) {
            scan.status.set(status::kDeviceFailed);
            if (s == TERR_SCANNER_NOT_FOUND)
                EndScanSession(scan);
            return 0;
        }
        commands.SetPowerSaveRegisters(context.PowerSaveMinutes);
        commands.SetHostState(3);
    }
    EndScanSession(scan);
    if (carriageStayedHome) {
        // The stop itself is complete and the flag clear; the scan it ended did not scan the
        // page. Reported as the carriage positioning failure it is, apart from the failures
        // that leave the stop to be repeated.
        scan.status.set(status::kPositioningFailed);
        return 0;
    }
    return 1;
}

void EndScanSession(const ScanLinks& scan) {
    ScannerContext& context = scan.device.context;
    // A reader that is still inside a transfer keeps its ring until it ends.
    scan.session.Release();
    // The finished bytes of the last block went with the block buffer: a ReadScan after the
    // stop finds none (rather than copying from the freed buffer).
    context.pendingBytes = 0;
    context.blockTotal = 0;
    context.calibration.darkShading.reset();
    context.calibration.whiteShading.reset();
    scan.pixelChain.ResetAfterScan(PixelChainSettingsFor(context));
    ClearScanFlag(scan.shared);
}

}  // namespace s120
