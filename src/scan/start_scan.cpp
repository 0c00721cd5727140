#include "api/driver.h"
#include "api/driver_status.h"
#include "calibration/calibration_store.h"
#include "calibration/carriage_moves.h"
#include "calibration/scan_data.h"
#include "calibration/shading_phase.h"
#include "calibration/shadow_registers.h"
#include "image/block_size.h"
#include "scan/configure_scan.h"
#include "scan/motor_speed.h"
#include "scan/scan_flag.h"
#include "scan/scan_start.h"

namespace s120 {

namespace {

// How long a new scan waits for the reader of an earlier one that was still inside a
// transfer when its scan was stopped.
constexpr uint32_t kEarlierReaderWaitMs = 30000;

int32_t Refuse(Driver& driver, int32_t status) {
    driver.setDriverStatus(status);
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

// The step type the motor computation will give the scan (1 when it would refuse the scan).
uint8_t ScanStepType(Driver& driver, const ScanSettings& settings) {
    ScannerContext& context = driver.context();
    ScanSettings trial = settings;
    RegisterList low = context.ScanRegsLow;
    MotorSpeedInputs inputs;
    inputs.transferRate = context.TransferRate;
    inputs.clockPeriodNs = context.ClockPeriodNs;
    inputs.originLines = context.geometry.OriginLines;
    inputs.scanStartSteps = context.geometry.ScanStartSteps;
    inputs.carriagePosition = context.geometry.CarriagePosition;
    trial.stepType = 0;
    PlanMotorSpeed(trial, PassKind::ScanPass, inputs, low);
    return trial.stepType != 0 ? trial.stepType : 1;
}

}  // namespace

// Brings the scanner from rest to a running scan. A failure leaves the scan flag set and
// what the failing step left (buffers, registers, carriage); the caller ends the attempt
// with StopScan, which stops the engine and sends the carriage home.
int32_t Driver::StartScan() {
    ScannerContext& context = context_;
    ControllerCommands& commands = commands_;
    Clock& clock = platform_.clock;

    // A scan started again without a stop: its reader goes first. A reader of an earlier scan
    // that is still inside a transfer would race this scan's transfers.
    if (session_.readerRunning())
        session_.StopReader(clock);
    session_.Release();
    if (!session_.SettleEarlierReaders(clock, kEarlierReaderWaitMs))
        return Refuse(*this, status::kDeviceFailed);

    if (!ScanFlagSet(*this))
        SetScanFlag(*this);

    TransportResult s = WriteShadowRegisters(*this);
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
        return Refuse(*this, status::kDeviceFailed);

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
        return Refuse(*this, status::kDeviceFailed);

    bool present = true;
    if (callerTool_ != kToolVexil)
        s = CheckSignature(*this, kSlotLampReady, present);
    if (s == kTransportOk && !present && context.calibration.LampReady == 0) {
        context.calibration.LampReady = 1;
        s = StoreSignature(*this, kSlotLampReady);
    }

    // Park at the home sensor.
    if (s == kTransportOk)
        s = MoveCarriage(*this, ParkMove());
    clock.Sleep(10);
    if (s == kTransportOk)
        s = SeekSensor(*this, 4800);
    clock.Sleep(10);
    if (s != kTransportOk)
        return Refuse(*this, status::kDeviceFailed);

    ScanSettings& settings = context.scanSettings;
    if (settings.shadingEnable == 1 && ShadingPhase(*this) != 0)
        return 0;

    const PreMovePlan plan =
        PlanPreMove(settings.hwYRes, settings.hwTop, context.geometry.OriginLines,
                    context.geometry.CarriagePosition, ScanStepType(*this, settings));
    settings.gTableChoice = plan.profileRow;
    context.preMoveDone = plan.move ? 1 : 0;
    if (plan.move && MoveCarriage(*this, PreMove(plan.fullSpeedSteps)) != kTransportOk)
        return Refuse(*this, status::kDeviceFailed);

    context.scanConfigActive = 1;
    s = ConfigureScan(*this, settings, PassKind::ScanPass);
    context.scanConfigActive = 0;
    if (s != kTransportOk)
        return Refuse(*this, status::kDeviceFailed);

    clock.BusyWait(50);
    if (settings.gammaEnable == 1)
        gamma_.BuildGammaLut(settings.hwXRes);
    if (settings.shadingEnable == 1)
        clock.BusyWait(20);

    const uint32_t rawLineBytes = uint32_t{settings.hwPixels} * settings.hwBitsPerPixel / 8u;
    context.linesPerBlock = LinesPerBlock(rawLineBytes);
    context.blockBytes = context.linesPerBlock * rawLineBytes;
    context.pendingBytes = 0;
    context.blockTotal = 0;
    if (rawLineBytes == 0 ||
        !session_.AllocateBlockBuffer(platform_.memory, BlockBufferBytes(rawLineBytes)) ||
        !session_.AllocateRing(platform_.memory, context.blockBytes)) {
        return Refuse(*this, status::kNoScanMemory);
    }
    context.pendingBytes = 0;

    if (StartScanData(*this, settings) != kTransportOk) {
        commands.SetHostState(3);
        return Refuse(*this, status::kStartTransferFailed);
    }

    ReaderSource source;
    source.read = [this](uint8_t* slot, uint32_t bytes) {
        return ReadScanData(*this, slot, bytes);
    };
    source.allDelivered = [this] {
        return context_.transfer.BytesDelivered >= context_.transfer.BytesExpected;
    };
    source.scanOn = [this] { return ScanFlagSet(*this); };
    // Without a reader the data engine still runs: the scan flag stays set, so that StopScan
    // stops the engine and sends the carriage home.
    if (!session_.StartReader(platform_.threads, clock, context.linesPerBlock, std::move(source))) {
        return Refuse(*this, status::kReaderNotStarted);
    }
    return 1;
}

}  // namespace s120
