#include "calibration/power_on_sequence.h"

#include "calibration/calibration_store.h"
#include "calibration/controller_bring_up.h"
#include "calibration/memory_test.h"
#include "calibration/memory_timing_sweep.h"
#include "calibration/power_on_calibration.h"
#include "device/device_link.h"
#include "model/caller_tool.h"
#include "model/driver_status.h"
#include "transport/power_on_image.h"

namespace s120 {

namespace {

constexpr uint32_t kFirstTestKiB = 100;
constexpr uint32_t kSettleMs = 10;
constexpr uint32_t kLampSettleMs = 50;
constexpr uint32_t kPowerSaveMinutes = 13;
constexpr uint32_t kScanStartSteps = 62;
constexpr uint32_t kOriginLines = 246;

class PowerOnSequence {
  public:
    PowerOnSequence(const DeviceLink& device, DriverStatus& status, uint8_t callerTool)
        : device_(device),
          status_(status),
          callerTool_(callerTool),
          context_(device.context),
          commands_(device.commands),
          clock_(device.commands.clock()) {}

    int32_t Run() {
        r_ = commands_.SetHostState(4);
        if (context_.ScannerInitialized == 0)
            BringUpController(device_, r_);
        if (r_ != kTransportOk)
            return Fail(status::kDeviceFailed);
        if (context_.ScannerInitialized == 0 && !FullSequence())
            return 0;
        r_ = commands_.SetHostState(3);
        if (r_ != kTransportOk)
            return Fail(status::kDeviceFailed);
        // Only a call that succeeds leaves the scanner marked ready, so a failure of the
        // closing host state is followed by a whole sequence, not the short path.
        if (ready_)
            context_.ScannerInitialized = 1;
        return 1;
    }

  private:
    int32_t Fail(int32_t status) {
        status_.set(status);
        return 0;
    }
    bool FailStep(int32_t status) {
        Fail(status);
        return false;
    }
    bool Ok() const { return r_ == kTransportOk; }
    uint8_t tool() const { return callerTool_; }

    bool FullSequence() {
        if (!MemoryPhase())
            return FailStep(status::kDeviceFailed);
        context_.gammaOffRequest = 0;
        if (!StoreHousekeeping())
            return FailStep(status::kDeviceFailed);
        if (tool() == kToolZelt) {
            // The service tool only wants fresh offsets, neither stored nor followed by the
            // lamp calibration or the homing.
            r_ = CalibrateOffsets(device_);
            return Tail();
        }
        clock_.Sleep(kSettleMs);
        if (!Ok() || !OffsetPhase())
            return FailStep(status::kDeviceFailed);
        CalibrateLamp(device_, r_);
        if (!Ok())
            return FailStep(status::kDeviceFailed);
        bool present = false;
        if (Ok())
            r_ = CheckSignature(device_, kSlotCalibrated, present);
        if (Ok())
            r_ = StoreSignature(device_, kSlotCalibrated);
        if (!Ok())
            return FailStep(status::kDeviceFailed);
        if (!FinalHoming())
            return FailStep(status::kPositioningFailed);
        clock_.Sleep(kSettleMs);
        return Tail();
    }

    // The register image and the memory timing, with one retry of the bring-up.
    bool MemoryPhase() {
        r_ = WriteDefaultRegisters(commands_, context_, device_.settings);
        const bool imageWritten = Ok();
        context_.MemoryTiming = kDefaultMemoryTiming;
        if (Ok())
            r_ = MemoryTest(device_, MemoryTestMode::WalkingBits, kFirstTestKiB);
        // The sweep answers a memory that fails its test. An image that did not reach the
        // controller is not its business: a passing sweep would hide it, so that case goes
        // to the retry, which writes the image again.
        if (!Ok() && imageWritten)
            r_ = SweepMemoryTiming(device_);
        clock_.Sleep(kSettleMs);
        if (!Ok()) {
            r_ = commands_.SetHostState(4);
            BringUpController(device_, r_);
            if (!Ok())
                return false;
            r_ = WriteDefaultRegisters(commands_, context_, device_.settings);
            if (Ok())
                r_ = SweepMemoryTiming(device_);
            clock_.Sleep(kSettleMs);
        }
        return Ok();
    }

    bool StoreHousekeeping() {
        bool present = false;
        r_ = CheckSignature(device_, kSlotPresence, present);
        if (Ok() && !present)
            r_ = StoreSignature(device_, kSlotPresence);
        if (Ok())
            r_ = CheckSignature(device_, kSlotOffsetsUsable, offsetsUsable_);
        if (Ok() && tool() != kToolVexil)
            r_ = ClearSignature(device_, kSlotLampReady);
        return Ok();
    }

    bool OffsetPhase() {
        CalibrationResults& calibration = context_.calibration;
        if (offsetsUsable_) {
            StoreValueSet values{};
            r_ = LoadValues(device_, kSlotOffsets, values);
            if (Ok())
                OffsetsFromStore(values, calibration.AfeOffsets);
            return Ok();
        }
        HomeStep(device_, r_, kParkMove);
        clock_.Sleep(kSettleMs);
        if (Ok())
            r_ = CalibrateOffsets(device_);
        if (Ok())
            r_ = StoreValues(device_, kSlotOffsets, OffsetStoreValues(calibration.AfeOffsets));
        return Ok();
    }

    bool FinalHoming() {
        HomeStep(device_, r_, kFastHomingMove);
        HomeStep(device_, r_, kSlowHomingMove);
        SeekStep(device_, r_, kFinalSeekPeriod);
        clock_.Sleep(kSettleMs);
        if (Ok()) {
            context_.geometry.ScanStartSteps = kScanStartSteps;
            context_.geometry.OriginLines = kOriginLines;
        }
        return Ok();
    }

    // The lamp's resting window, the closing registers and power saving.
    bool Tail() {
        commands_.SetLampRegisters();  // its status does not count
        clock_.Sleep(kLampSettleMs);
        if (Ok())
            r_ = commands_.WriteRegisters(RegisterList{{0x00, 0x00}, {0x86, 0x01}});
        if (Ok())
            r_ = commands_.SetPowerSaveRegisters(kPowerSaveMinutes);
        if (Ok() && tool() == kToolZelt)
            r_ = commands_.SetPowerSaveRegisters(0);
        ready_ = Ok();
        return Ok() || FailStep(status::kDeviceFailed);
    }

    const DeviceLink& device_;
    DriverStatus& status_;
    const uint8_t callerTool_;
    ScannerContext& context_;
    ControllerCommands& commands_;
    Clock& clock_;
    TransportResult r_ = kTransportOk;
    bool offsetsUsable_ = false;
    bool ready_ = false;  // the full sequence went through; marked once the call succeeds
};

}  // namespace

int32_t RunPowerOnSequence(const DeviceLink& device, DriverStatus& status, uint8_t callerTool) {
    return PowerOnSequence(device, status, callerTool).Run();
}

}  // namespace s120
