#include "session/scan_start_steps.h"

#include "calibration/calibration_store.h"
#include "calibration/shading_phase.h"
#include "calibration/shadow_registers.h"
#include "device/carriage_moves.h"
#include "device/homing.h"
#include "device/scan_data.h"
#include "model/caller_tool.h"
#include "pipeline/block_size.h"
#include "session/scan_flag.h"
#include "setup/configure_scan.h"
#include "setup/motor_speed.h"
#include "setup/scan_start.h"
#include "setup/scanner_ability.h"

namespace s120 {

namespace {

// How long a new scan waits for the reader of an earlier one that was still inside a
// transfer when its scan was stopped.
constexpr uint32_t kEarlierReaderWaitMs = 30000;

int32_t Refuse(const ScanLinks& scan, int32_t status) {
    scan.status.set(status);
    return 0;
}

CarriageMove ParkMove() {
    CarriageMove move;
    move.forward = false;
    move.startPeriod = 4800;
    move.topPeriod = 1060;
    move.accelSteps = 100;
    move.decelSteps = 60;
    move.fullSpeedSteps = 12000;
    move.stepType = 1;
    move.wait = true;
    return move;
}

CarriageMove PreMove(uint32_t fullSpeedSteps) {
    CarriageMove move;
    move.forward = true;
    move.startPeriod = 4800;
    move.topPeriod = 530;
    move.accelSteps = 200;
    move.decelSteps = 100;
    move.fullSpeedSteps = fullSpeedSteps;
    move.stepType = 1;
    move.wait = true;
    return move;
}

// The step type the scan's motor will run at. Without a controller clock the motor
// computation refuses the scan before it chooses one, and the move goes at full steps.
uint8_t PreMoveStepType(const ScannerContext& context) {
    if (context.ClockPeriodNs == 0)
        return 1;
    return ScanStepType(context.scanSettings, context.TransferRate);
}

// The glass as the document origin and the longest window (3510/300 inch) place it,
// against the lines the configuration placed.
void StartGlassEdges(GlassEdgeClamp& clamp, const ScannerContext& context, MemoryService& memory) {
    const ScanSettings& settings = context.scanSettings;
    const ScanPlacement& placement = context.scanPlacement;
    const bool colour = settings.hwColourMode == kColourModeColour;
    const uint32_t samplesPerPixel = colour ? 3u : 1u;
    if (!placement.known || settings.hwBitsPerPixel < 8 * samplesPerPixel) {
        clamp.Stop();
        return;
    }
    GlassEdgeGeometry g;
    g.firstLineEighths = placement.firstLineEighths;
    g.lineEighths = placement.lineEighths;
    g.glassTopEighths = 8.0 * context.geometry.OriginLines;
    g.glassEndEighths = g.glassTopEighths + 16.0 * kMaxLength300;
    g.colour = colour;
    g.greyChannel = settings.greyChannel;
    g.pixels = settings.hwPixels;
    g.sampleBytes = settings.hwBitsPerPixel / samplesPerPixel / 8u;
    g.lines = uint64_t{settings.hwLines} + 1;
    clamp.Start(g, memory);
}

}  // namespace

int32_t PrepareScanner(const ScanLinks& scan) {
    const DeviceLink& device = scan.device;
    ScannerContext& context = device.context;
    ControllerCommands& commands = device.commands;
    Clock& clock = device.clock;
    ScanSession& session = scan.session;

    // A scan started again without a stop: its reader goes first. A reader of an earlier scan
    // that is still inside a transfer would race this scan's transfers.
    if (session.readerRunning())
        session.StopReader(clock);
    session.Release();
    if (!session.SettleEarlierReaders(clock, kEarlierReaderWaitMs))
        return Refuse(scan, status::kDeviceFailed);

    if (!ScanFlagSet(scan.shared))
        SetScanFlag(scan.shared);

    TransportResult s = WriteShadowRegisters(device);
    if (s == kTransportOk)
        s = commands.WaitIdle();
    if (s == kTransportOk)
        s = commands.StopTrigger(0, true);
    if (s == kTransportOk)
        s = commands.StopEngine(1);
    clock.Sleep(10);
    if (s == kTransportOk)
        s = commands.SetHostState(4);
    uint32_t state = 0;
    if (s == kTransportOk)
        s = commands.ReadRegister(0x00, 8, state);
    if (s != kTransportOk)
        return Refuse(scan, status::kDeviceFailed);

    // The lamp: its resting window unless the controller reports it is already lit.
    s = commands.SetPowerSaveRegisters(0);
    if ((state & 0x04) == 0) {
        if (s == kTransportOk)
            s = commands.SetLampRegisters();
        clock.Sleep(200);
        if (s == kTransportOk)
            context.calibration.LampReady = 1;
    }
    if (s != kTransportOk)
        return Refuse(scan, status::kDeviceFailed);

    bool present = true;
    if (scan.callerTool != kToolVexil)
        s = CheckSignature(device, kSlotLampReady, present);
    if (s == kTransportOk && !present && context.calibration.LampReady == 0) {
        context.calibration.LampReady = 1;
        s = StoreSignature(device, kSlotLampReady);
    }

    // Park at the home sensor.
    if (s == kTransportOk)
        s = MoveHome(device, ParkMove());
    clock.Sleep(10);
    if (s == kTransportOk)
        s = SeekSensor(device, 4800);
    clock.Sleep(10);
    if (s != kTransportOk)
        return Refuse(scan, status::kDeviceFailed);
    // The park and the seek leave the carriage at the home stop.
    context.geometry.CarriageEighths = 0;
    return 1;
}

int32_t PositionAndConfigure(const ScanLinks& scan) {
    const DeviceLink& device = scan.device;
    ScannerContext& context = device.context;
    ScanSettings& settings = context.scanSettings;
    if (settings.shadingEnable == 1 && ShadingPhase(device, scan.status) != 0)
        return 0;

    const PreMovePlan plan =
        PlanPreMove(settings.hwYRes, settings.hwTop, context.geometry.OriginLines,
                    context.geometry.CarriagePosition, PreMoveStepType(context));
    settings.gTableChoice = plan.profileRow;
    context.preMoveDone = plan.move ? 1 : 0;
    if (plan.move) {
        const CarriageMove move = PreMove(plan.fullSpeedSteps);
        if (MoveCarriage(device, move) != kTransportOk)
            return Refuse(scan, status::kDeviceFailed);
        // Its ramps' steps and the full-speed ones, all full steps.
        context.geometry.CarriageEighths +=
            8 * (int64_t{move.accelSteps} + move.decelSteps + move.fullSpeedSteps);
    }

    context.scanPlacement = ScanPlacement{};
    context.scanConfigActive = 1;
    const TransportResult s = ConfigureScan(device, settings, PassKind::ScanPass);
    context.scanConfigActive = 0;
    if (s != kTransportOk)
        return Refuse(scan, status::kDeviceFailed);
    return 1;
}

int32_t StartScanEngine(const ScanLinks& scan) {
    const DeviceLink& device = scan.device;
    ScannerContext& context = device.context;
    ControllerCommands& commands = device.commands;
    Clock& clock = device.clock;
    ScanSession& session = scan.session;
    ScanSettings& settings = context.scanSettings;

    clock.BusyWait(50);
    if (settings.gammaEnable == 1)
        scan.gamma.BuildGammaLut(settings.hwXRes);
    if (settings.shadingEnable == 1)
        clock.BusyWait(20);

    const uint32_t rawLineBytes = uint32_t{settings.hwPixels} * settings.hwBitsPerPixel / 8u;
    context.linesPerBlock = LinesPerBlock(rawLineBytes);
    context.blockBytes = context.linesPerBlock * rawLineBytes;
    context.pendingBytes = 0;
    context.blockTotal = 0;
    if (rawLineBytes == 0 ||
        !session.AllocateBlockBuffer(device.memory, BlockBufferBytes(rawLineBytes)) ||
        !session.AllocateRing(device.memory, context.blockBytes)) {
        return Refuse(scan, status::kNoScanMemory);
    }
    context.pendingBytes = 0;
    StartGlassEdges(session.glassEdges(), context, device.memory);

    if (StartScanData(device, settings) != kTransportOk) {
        commands.SetHostState(3);
        return Refuse(scan, status::kStartTransferFailed);
    }

    ReaderSource source;
    // The reader outlives this call: it keeps references to the driver's pieces, never to the
    // bundle.
    source.read = [&device = scan.device](uint8_t* slot, uint32_t bytes) {
        return ReadScanData(device, slot, bytes);
    };
    source.allDelivered = [&context] {
        return context.transfer.BytesDelivered >= context.transfer.BytesExpected;
    };
    source.scanOn = [&shared = scan.shared] { return ScanFlagSet(shared); };
    // Without a reader the data engine still runs: the scan flag stays set, so that StopScan
    // stops the engine and sends the carriage home.
    if (!session.StartReader(scan.threads, clock, context.linesPerBlock, std::move(source))) {
        return Refuse(scan, status::kReaderNotStarted);
    }
    return 1;
}

}  // namespace s120
