/*
 * Ties the carriage, sensor, front end, lamp and buttons to the host's register traffic. Each host
 * access first runs Update, which brings lastClock_ and the scan engine up to the present; the
 * results are then computed for that moment. Writing the start register decodes the registers and
 * memories into a new carriage program and, for a scan, a line source and a started engine.
 * Carriage and engine share one time during a moving scan, so a full ring holds both.
 */
#include "sim/scanner_model.h"

#include <algorithm>

#include "sim/bed_geometry.h"
#include "sim/controller_clock.h"
#include "sim/motor_program.h"

namespace s120::sim {
namespace {

constexpr uint16_t kRegStepCounter = 0x09;
constexpr uint16_t kRegLinesWaiting = 0x04;

}  // namespace

ScannerModel::ScannerModel(DeviceModelOptions options, uint64_t nowMs)
    : options_(std::move(options)),
      epochMs_(nowMs),
      motion_(options_.startFullSteps * kUnitsPerFullStep),
      bed_(options_.scene) {
    // A scale of 0 would freeze device time and make MsOfClock divide by zero.
    options_.timeScale = std::max<uint32_t>(options_.timeScale, 1);
    for (const ButtonPress& press : options_.buttonPresses) {
        buttons_.Press(press);
    }
}

ScannerModel::~ScannerModel() = default;

uint64_t ScannerModel::DeviceClock(uint64_t nowMs) const {
    // A time before the epoch counts as 0, where the unsigned subtraction would wrap.
    const uint64_t ms = nowMs > epochMs_ ? nowMs - epochMs_ : 0;
    return ms * kControllerClocksPerMs * options_.timeScale;
}

uint64_t ScannerModel::MsOfClock(uint64_t deviceClock) const {
    const uint64_t perMs = kControllerClocksPerMs * options_.timeScale;
    // Rounds up so that the clock has really been reached at the returned millisecond: with 2500
    // clocks per ms, clock 2501 gives 2 ms after the epoch, not 1.
    return epochMs_ + (deviceClock + perMs - 1) / perMs;
}

uint64_t ScannerModel::ProgramTime(uint64_t deviceClock) const {
    // The engine's time stands still while the ring is full, and using it here makes the carriage
    // stand still too. Other programs run straight on from motionStart_.
    if (scan_.on() && scanMoves_) {
        return scan_.time();
    }
    return deviceClock > motionStart_ ? deviceClock - motionStart_ : 0;
}

void ScannerModel::Update(DeviceState& state) {
    // Never goes back, even if the caller's time does.
    lastClock_ = std::max(lastClock_, DeviceClock(state.nowMs));
    scan_.Advance(lastClock_);
}

void ScannerModel::RegisterWritten(DeviceState& state, uint16_t address, uint8_t value) {
    // Brings the model up to date first, so the time before this write passes under the old state.
    Update(state);
    if (AnalogFrontEnd::Takes(state.registers, address)) {
        frontEnd_.Write(static_cast<uint8_t>(address), value);
        return;
    }
    // Values other than 0 and 1 start and stop nothing.
    if (address == kRegStart) {
        if (value == 1) {
            Start(state);
        } else if (value == 0) {
            Stop(state);
        }
    }
}

void ScannerModel::Start(DeviceState& state) {
    // Ends the old program before anything is decoded, so a start that decodes to no motion still
    // stops what was running. It also switches the engine off, which must happen before motion_
    // and source_ are replaced, as the engine holds a pointer to motion_.
    Stop(state);
    const MotionCommand command = DecodeMotion(state.registers, state.memory);
    if (command.kind == MotionKind::None) {
        return;
    }
    // Must come before motionStart_ changes, because ProgramTime still measures the old program
    // here. The new one begins where that left the carriage.
    const int64_t here = motion_.PositionAt(ProgramTime(lastClock_));
    motionStart_ = lastClock_;
    if (command.kind != MotionKind::Scan) {
        motion_ = CarriageMotion(command, here, options_.faults.mechanics);
        return;
    }
    // A scan with the motor not energised leaves the step sequencer idle.
    scanMoves_ = command.energised;
    motion_ = scanMoves_ ? CarriageMotion(command, here, options_.faults.mechanics)
                         : CarriageMotion(here);
    SensorSettings sensor;
    sensor.setup = DecodeScanSetup(state.registers);
    sensor.lamp = DecodeLamp(state.registers, sensor.setup.exposure, options_.faults.lampDead);
    for (int c = 0; c < 3; ++c) {
        // The offsets are taken once at the start; front-end writes during the scan do not alter
        // this copy.
        sensor.offsets[c] = frontEnd_.Offset(c);
    }
    sensor.seed = options_.seed;
    sensor.noise = options_.noise;
    sensor.scanNumber = ++scans_;
    const ScanSetup& setup = sensor.setup;
    // Made once and kept for later scans, since the seed is the same for all of them.
    if (!noise_) {
        noise_ = std::make_unique<NoiseTable>(options_.seed);
    }
    source_ = std::make_unique<SensorLines>(sensor, bed_, *noise_);
    // The engine keeps the address of motion_, so the new program has to be in place by now.
    scan_.Start(setup, motion_, scanMoves_, command.lineClockOrigin, command.feedSteps,
                !options_.faults.noScanData, lastClock_);
}

void ScannerModel::Stop(DeviceState& /*state*/) {
    // Must come before the engine is stopped: ProgramTime follows the engine's time only while it
    // is on, and after a held scan the device clock would put the carriage too far along.
    motion_.StopAt(ProgramTime(lastClock_));
    scan_.Stop(lastClock_);
}

void ScannerModel::BeforeRegisterRead(DeviceState& state, uint16_t /*address*/) {
    // All status registers are refreshed, whichever address is about to be read.
    Update(state);
    RefreshStatus(state);
}

void ScannerModel::RefreshStatus(DeviceState& state) {
    const uint64_t t = ProgramTime(lastClock_);
    const int64_t position = motion_.PositionAt(t);
    uint8_t status = 0;
    if (HomeSensorActive(position, options_.faults.mechanics)) {
        status |= 0x10;
    }
    if (LampLit(state.registers, options_.faults.lampDead)) {
        status |= 0x04;
    }
    // Set changes only what a read returns, so the host's own last writes to these registers are
    // kept.
    state.registers.Set(kRegStatus, status);
    state.registers.Set(kRegMotorStatus, motion_.RunningAt(t) ? 0x01 : 0x00);
    state.registers.Set(kRegButtons, buttons_.RegisterAt(state.nowMs));
    // Only the low 24 bits of the count fit in the three registers, lowest byte first.
    const uint64_t steps = motion_.StepsDoneBy(t);
    for (int i = 0; i < 3; ++i) {
        state.registers.Set(kRegStepCounter + i, static_cast<uint8_t>(steps >> (8 * i)));
    }
    // Before the first scan lineBytes is 0, and the minimum of 1 avoids dividing by it.
    const uint32_t lineBytes = std::max<uint32_t>(scan_.setup().lineBytes, 1);
    const uint64_t waiting =
        std::min<uint64_t>((scan_.AvailableBytes() + lineBytes - 1) / lineBytes, 0xFFFF);
    state.registers.Set(kRegLinesWaiting, static_cast<uint8_t>(waiting));
    state.registers.Set(kRegLinesWaiting + 1, static_cast<uint8_t>(waiting >> 8));
}

bool ScannerModel::ServesBulkIn(DeviceState& state) {
    Update(state);
    return scan_.on();
}

ScanDataResult ScannerModel::ReadScanData(DeviceState& state, uint8_t* data, uint32_t length) {
    Update(state);
    ScanDataResult result;
    // Start makes source_ before it switches the engine on, so past this test the pointer is set.
    if (!scan_.on()) {
        return result;
    }
    result.delivered = scan_.Read(data, length, *source_);
    // Left unset when the scan has no further line to give.
    if (const auto next = scan_.NextLineClock()) {
        result.moreAtMs = MsOfClock(*next);
    }
    return result;
}

// The model's part of the state file: version 1, the carriage position (64 bits), the front
// end's sixteen registers and its three offsets (16 bits each), little-endian.
std::vector<uint8_t> ScannerModel::SaveState(DeviceState& state) {
    Update(state);
    // A move or seek under way is as good as done: the scanner finishes it on its own.
    const int64_t position = scan_.on() ? motion_.PositionAt(ProgramTime(lastClock_))
                                        : motion_.PositionAfter(motion_.endSteps());
    // The leading 1 is the version that RestoreState checks. The scan itself is not saved, only
    // where its carriage stands.
    std::vector<uint8_t> bytes = {1};
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(position) >> (8 * i)));
    }
    const auto& registers = frontEnd_.registers();
    bytes.insert(bytes.end(), registers.begin(), registers.end());
    for (int c = 0; c < 3; ++c) {
        // Negative offsets go out in two's complement: -5 becomes 0xFFFB, stored as 0xFB, 0xFF.
        const auto offset = static_cast<uint16_t>(frontEnd_.Offset(c));
        bytes.push_back(static_cast<uint8_t>(offset));
        bytes.push_back(static_cast<uint8_t>(offset >> 8));
    }
    return bytes;
}

void ScannerModel::RestoreState(DeviceState& state, const std::vector<uint8_t>& bytes) {
    // Anything but 31 bytes of version 1 is ignored, and the model stays as it is.
    if (bytes.size() != 1 + 8 + 16 + 6 || bytes[0] != 1) {
        return;
    }
    Update(state);
    uint64_t position = 0;
    for (int i = 7; i >= 0; --i) {
        position = position << 8 | bytes[1 + i];
    }
    std::array<uint8_t, 16> registers{};
    std::copy_n(bytes.begin() + 9, 16, registers.begin());
    std::array<int, 3> offsets{};
    for (int c = 0; c < 3; ++c) {
        // The offsets start after 1 + 8 + 16 = 25 bytes. The cast to int16_t brings the sign back,
        // so 0xFFFB is -5 again.
        offsets[c] = static_cast<int16_t>(bytes[25 + 2 * c] | bytes[26 + 2 * c] << 8);
    }
    // The engine points at motion_, so it is switched off before that is replaced by a resting
    // carriage.
    scan_.Stop(lastClock_);
    motion_ = CarriageMotion(static_cast<int64_t>(position));
    motionStart_ = lastClock_;
    frontEnd_.Restore(registers, offsets);
}

CarriageReport ScannerModel::Carriage(DeviceState& state) {
    Update(state);
    const uint64_t t = ProgramTime(lastClock_);
    CarriageReport report;
    report.positionUnits = motion_.PositionAt(t);
    report.atHome = HomeSensorActive(report.positionUnits, options_.faults.mechanics);
    report.running = motion_.RunningAt(t);
    report.program = motion_.kind();
    report.steps = motion_.StepsDoneBy(t);
    // Stops growing once the program has ended, though t runs on.
    report.programClocks = std::min(t, motion_.endTime());
    return report;
}

ScanReport ScannerModel::Scan(DeviceState& state) {
    Update(state);
    ScanReport report;
    report.on = scan_.on();
    report.holding = scan_.holding();
    report.lines = scan_.CompletedLines();
    report.linesInScan = scan_.linesInScan();
    report.bytesRead = scan_.bytesRead();
    report.setup = scan_.setup();
    return report;
}

LampState ScannerModel::Lamp(DeviceState& state) {
    Update(state);
    // Uses the exposure in the registers now, which may differ from the one a running scan was
    // started with.
    return DecodeLamp(state.registers, state.registers.GetLittleEndian(0xB0, 2),
                      options_.faults.lampDead);
}

void ScannerModel::SetScene(std::shared_ptr<const Scene> scene) {
    // Copied before the move below, which leaves the parameter empty.
    options_.scene = scene;
    bed_ = BedScene(std::move(scene));
}

void ScannerModel::SetFaults(DeviceState& state, const DeviceFaults& faults) {
    // Time up to now passes under the old faults. Of the new ones, the home sensor and lamp show
    // at the next status refresh, while the carriage program and the withholding of scan data take
    // them up at the next start.
    Update(state);
    options_.faults = faults;
}

}  // namespace s120::sim
