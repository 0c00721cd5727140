#include "sim/scanner_model.h"

#include <algorithm>

#include "sim/bed_geometry.h"
#include "sim/controller_clock.h"
#include "sim/motor_program.h"

namespace s120::sim {
namespace {

constexpr uint16_t kRegStepCounter = 0x09;

}  // namespace

ScannerModel::ScannerModel(DeviceModelOptions options, uint64_t nowMs)
    : options_(std::move(options)),
      epochMs_(nowMs),
      motion_(options_.startFullSteps * kUnitsPerFullStep) {
    options_.timeScale = std::max<uint32_t>(options_.timeScale, 1);
}

ScannerModel::~ScannerModel() = default;

uint64_t ScannerModel::DeviceClock(uint64_t nowMs) const {
    const uint64_t ms = nowMs > epochMs_ ? nowMs - epochMs_ : 0;
    return ms * kControllerClocksPerMs * options_.timeScale;
}

uint64_t ScannerModel::ProgramTime(uint64_t deviceClock) const {
    return deviceClock > motionStart_ ? deviceClock - motionStart_ : 0;
}

void ScannerModel::Update(DeviceState& state) {
    lastClock_ = std::max(lastClock_, DeviceClock(state.nowMs));
}

void ScannerModel::RegisterWritten(DeviceState& state, uint16_t address, uint8_t value) {
    Update(state);
    if (address == kRegStart) {
        if (value == 1) {
            Start(state);
        } else if (value == 0) {
            Stop(state);
        }
    }
}

void ScannerModel::Start(DeviceState& state) {
    Stop(state);
    const MotionCommand command = DecodeMotion(state.registers, state.memory);
    if (command.kind == MotionKind::None) {
        return;
    }
    const int64_t here = motion_.PositionAt(ProgramTime(lastClock_));
    motion_ = CarriageMotion(command, here, options_.faults.mechanics);
    motionStart_ = lastClock_;
}

void ScannerModel::Stop(DeviceState& /*state*/) {
    motion_.StopAt(ProgramTime(lastClock_));
}

void ScannerModel::BeforeRegisterRead(DeviceState& state, uint16_t /*address*/) {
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
    state.registers.Set(kRegStatus, status);
    state.registers.Set(kRegMotorStatus, motion_.RunningAt(t) ? 0x01 : 0x00);
    const uint64_t steps = motion_.StepsDoneBy(t);
    for (int i = 0; i < 3; ++i) {
        state.registers.Set(kRegStepCounter + i, static_cast<uint8_t>(steps >> (8 * i)));
    }
}

bool ScannerModel::ServesBulkIn(DeviceState& /*state*/) {
    return false;
}

ScanDataResult ScannerModel::ReadScanData(DeviceState& /*state*/, uint8_t* /*data*/,
                                          uint32_t /*length*/) {
    return {};
}

std::vector<uint8_t> ScannerModel::SaveState(DeviceState& /*state*/) {
    return {};
}

void ScannerModel::RestoreState(DeviceState& /*state*/, const std::vector<uint8_t>& /*bytes*/) {}

CarriageReport ScannerModel::Carriage(DeviceState& state) {
    Update(state);
    const uint64_t t = ProgramTime(lastClock_);
    CarriageReport report;
    report.positionUnits = motion_.PositionAt(t);
    report.atHome = HomeSensorActive(report.positionUnits, options_.faults.mechanics);
    report.running = motion_.RunningAt(t);
    report.program = motion_.kind();
    report.steps = motion_.StepsDoneBy(t);
    report.programClocks = std::min(t, motion_.endTime());
    return report;
}

void ScannerModel::SetFaults(DeviceState& state, const DeviceFaults& faults) {
    Update(state);
    options_.faults = faults;
}

}  // namespace s120::sim
