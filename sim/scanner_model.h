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

#include "sim/bed_scene.h"
#include "sim/button_panel.h"
#include "sim/carriage_motion.h"
#include "sim/ccd_sensor.h"
#include "sim/device_engine.h"
#include "sim/device_model_options.h"
#include "sim/front_end.h"
#include "sim/lamp.h"
#include "sim/scan_engine.h"

namespace s120::sim {

struct ScanReport {
    bool on = false;           // the engine runs (started, not stopped)
    bool holding = false;      // the ring is full: lines, line clock and carriage wait
    uint64_t lines = 0;        // lines whose period has ended
    uint64_t linesInScan = 0;  // lines the scan will give in all (UINT64_MAX: no end)
    uint64_t bytesRead = 0;
    ScanSetup setup;
};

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
    ScanReport Scan(DeviceState& state);
    // The lamp as the registers set it now (on-times for the exposure of 0xB0-0xB1).
    LampState Lamp(DeviceState& state);
    const AnalogFrontEnd& frontEnd() const { return frontEnd_; }
    // Puts another scene on the glass (null: the built-in chart); a running scan goes on
    // with it.
    void SetScene(std::shared_ptr<const Scene> scene);
    const BedScene& bed() const { return bed_; }
    void SetFaults(DeviceState& state, const DeviceFaults& faults);
    ButtonPanel& buttons() { return buttons_; }
    const DeviceModelOptions& options() const { return options_; }

  private:
    uint64_t DeviceClock(uint64_t nowMs) const;
    uint64_t MsOfClock(uint64_t deviceClock) const;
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
    bool scanMoves_ = false;    // the running scan's carriage travels (its time is the engine's)
    ScanEngine scan_;
    std::unique_ptr<LineSource> source_;
    BedScene bed_;
    std::unique_ptr<NoiseTable> noise_;  // made at the first scan
    AnalogFrontEnd frontEnd_;
    uint64_t scans_ = 0;
    ButtonPanel buttons_;
};

}  // namespace s120::sim
