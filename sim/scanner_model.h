// The scanner behind the controller core: carriage and motor, lamp, sensor, analogue front
// end, scan engine and buttons, as one DeviceEngine. Everything is decoded from the registers
// and memories the host writes; nothing is shared with the driver.
//
// The model is lazy: its state is a function of virtual time, brought up to date whenever the
// host touches the device. Device time counts controller clocks (2.5 MHz) since the model was
// made, times DeviceModelOptions::timeScale.
//
// Status registers it keeps (bank 0):
//   0x00  bit 4 the home sensor sees the carriage, bit 2 the lamp is lit
//   0x01  bit 0 while the step sequencer runs (a move, a seek, or a scan's carriage travel)
//   0x02  bits 0-2 buttons 1-3, low while held (bit 2 is also the NVRAM data-out line, which
//         on these models is wired to nothing but the button)
//   0x04-0x05  lines of scan data waiting to be read (at most 0xFFFF)
//   0x09-0x0B  steps issued by the last move, seek or scan
#pragma once

#include <cstdint>
#include <memory>

#include "sim/carriage_motion.h"
#include "sim/device_engine.h"
#include "sim/device_model_options.h"

namespace s120::sim {

struct CarriageReport {
    int64_t positionUnits = 0;              // eighths of a full step from the home stop
    bool atHome = false;                    // the home sensor is active
    bool running = false;                   // the step sequencer runs
    MotionKind program = MotionKind::None;  // the last program started
    uint64_t steps = 0;                     // steps issued by it so far
    uint64_t programClocks = 0;  // its length in controller clocks (so far, while it runs)

    double fullSteps() const { return static_cast<double>(positionUnits) / 8.0; }
};

class ScannerModel final : public DeviceEngine {
  public:
    ScannerModel(DeviceModelOptions options, uint64_t nowMs);
    ~ScannerModel() override;

    void RegisterWritten(DeviceState& state, uint16_t address, uint8_t value) override;
    void BeforeRegisterRead(DeviceState& state, uint16_t address) override;
    bool ServesBulkIn(DeviceState& state) override;
    ScanDataResult ReadScanData(DeviceState& state, uint8_t* data, uint32_t length) override;
    std::vector<uint8_t> SaveState(DeviceState& state) override;
    void RestoreState(DeviceState& state, const std::vector<uint8_t>& bytes) override;

    // For tests and the process settings; each brings the model up to `state.nowMs` first.
    CarriageReport Carriage(DeviceState& state);
    void SetFaults(DeviceState& state, const DeviceFaults& faults);
    const DeviceModelOptions& options() const { return options_; }

  private:
    uint64_t DeviceClock(uint64_t nowMs) const;
    // Time within the current program, in controller clocks.
    uint64_t ProgramTime(uint64_t deviceClock) const;
    void Update(DeviceState& state);
    void Start(DeviceState& state);
    void Stop(DeviceState& state);
    void RefreshStatus(DeviceState& state);

    DeviceModelOptions options_;
    uint64_t epochMs_;
    uint64_t lastClock_ = 0;
    CarriageMotion motion_;
    uint64_t motionStart_ = 0;  // device clock at which the program started
};

}  // namespace s120::sim
