/*
 * Turns scan settings into register values in two stages, each gathering context values, calling a
 * planner and then storing or sending what it returns. ComputeScanRegisters has to come first,
 * since the motor stage derives its line period from the low register list that the first stage
 * has filled. The motor stage sends nothing: its results stay in that list, the settings and the
 * context.
 */
#include "setup/configure_scan.h"

#include "device/device_link.h"
#include "model/registry_settings.h"
#include "setup/motor_speed.h"
#include "setup/scan_feed.h"

namespace s120 {

TimingPatternOverrides ReadTimingPatternOverrides(SettingsStore& store) {
    TimingPatternOverrides overrides{};
    // Unless modification is enabled, the named entries are not read and the value-initialised set
    // is returned.
    if (!RegModifyEnabled(store))
        return overrides;
    for (size_t i = 0; i < kTimingPatternCount; ++i) {
        overrides[i] = ReadRegModifyNumber(store, kTimingPatternNames[i]);
    }
    return overrides;
}

TransportResult ComputeScanRegisters(const DeviceLink& device, ScanSettings& settings,
                                     PassKind pass) {
    ScannerContext& context = device.context;
    // The computation fills the lists' values in place; it needs the lists that
    // InitializeDriver lays out.
    if (context.ScanRegsLow.pairCount() != kScanRegsLowPairs ||
        context.ScanRegsHigh.pairCount() != kScanRegsHighPairs ||
        context.ScanRegsHigh2.pairCount() != kScanRegsHigh2Pairs) {
        return kTransportLayout;
    }
    ScanRegisterInputs inputs;
    inputs.lampTrialMode = context.calibration.LampTrialMode;
    inputs.lampPwmValid = context.calibration.LampPwmValid;
    for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < 3; ++c)
            inputs.lampPwm[row][c] = context.calibration.LampPwm[row][c];
    }
    // Read from the context's record, not from the settings argument, which the caller passes
    // separately.
    inputs.scanYRes = context.scanSettings.hwYRes;
    inputs.overrides = ReadTimingPatternOverrides(device.settings);

    const ScanRegisterWrites writes =
        PlanScanRegisters(settings, pass, inputs, context.shadow,
                          {context.ScanRegsLow, context.ScanRegsHigh, context.ScanRegsHigh2});

    ControllerCommands& commands = device.commands;
    // Sent before the plan's status is checked, so a refused plan still sends its timing patterns;
    // its own status is then returned.
    const TransportResult first = commands.WriteHighRegisters(writes.timingPatterns);
    if (writes.status != kTransportOk)
        return writes.status;

    // Runs even if the timing patterns failed, but from here the first failure skips the remaining
    // lists.
    TransportResult later = commands.WriteRegisters(writes.lineWindow);
    if (later == kTransportOk)
        later = commands.WriteHighRegisters(writes.lineStores);
    if (later == kTransportOk)
        later = commands.WriteHigh2Registers(writes.lineStores2);
    return first != kTransportOk ? first : later;
}

TransportResult ComputeMotorSpeed(const DeviceLink& device, ScanSettings& settings, PassKind pass) {
    ScannerContext& context = device.context;
    MotorSpeedInputs inputs;
    inputs.transferRate = context.TransferRate;
    inputs.clockPeriodNs = context.ClockPeriodNs;
    inputs.originLines = context.geometry.OriginLines;
    inputs.scanStartSteps = context.geometry.ScanStartSteps;
    inputs.carriagePosition = context.geometry.CarriagePosition;
    inputs.scanConfigActive = context.scanConfigActive != 0;
    inputs.preMoveDone = context.preMoveDone != 0;
    inputs.carriageEighths = context.geometry.CarriageEighths;
    // PositionAndConfigure raises scanConfigActive just around its ConfigureScan call. Other
    // passes get no start target, and PlanMotorSpeed then feeds by whole lines.
    if (pass == PassKind::ScanPass && inputs.scanConfigActive) {
        inputs.startTargetEighths = ScanStartTargetEighths(
            settings, context.scanParams.dwTop, context.geometry.OriginLines, context.outYRes);
    }

    const MotorSpeedResult result = PlanMotorSpeed(settings, pass, inputs, context.ScanRegsLow);
    // A refusal leaves MaxReadChunk and the placement as they were, though registers in the low
    // list may already have changed.
    if (result.status != kTransportOk)
        return result.status;
    context.MaxReadChunk = result.maxReadChunk;
    if (pass == PassKind::ScanPass && inputs.scanConfigActive) {
        // A stationary scan yields no first line, so known becomes false and StartGlassEdges stops
        // the clamp.
        context.scanPlacement.known = result.firstLineEighths.has_value();
        context.scanPlacement.firstLineEighths = result.firstLineEighths.value_or(0);
        context.scanPlacement.lineEighths = result.lineEighths;
    }
    return kTransportOk;
}

TransportResult ConfigureScan(const DeviceLink& device, ScanSettings& settings, PassKind pass) {
    const TransportResult status = ComputeScanRegisters(device, settings, pass);
    if (status != kTransportOk)
        return status;
    return ComputeMotorSpeed(device, settings, pass);
}

}  // namespace s120
