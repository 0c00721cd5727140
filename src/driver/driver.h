// The driver object: all process-wide state of the driver, and the 26 operations that the
// exported functions forward to. A process has one; tests build as many as they like, each
// on its own platform (virtual clock, virtual scanner, private lock name).
#pragma once

#include <atomic>
#include <cstdint>

#include "device/device_link.h"
#include "maintenance/button_poller.h"
#include "maintenance/raw_service_scan.h"
#include "model/caller_tool.h"
#include "model/driver_status.h"
#include "model/scanner_context.h"
#include "model/shared_attachment.h"
#include "pipeline/gamma_tables.h"
#include "pipeline/pixel_chain.h"
#include "platform/platform.h"
#include "session/scan_calls.h"
#include "session/scan_links.h"
#include "session/scan_session.h"
#include "session/scan_stop.h"
#include "transport/controller_commands.h"
#include "transport/usb_transport.h"

#include <s120/s120.h>

namespace s120 {

class Driver {
  public:
    // Runs the module-load steps: CallerTool, then attach to the shared section and lock.
    explicit Driver(Platform& platform);
    // Runs the module-unload steps. Joins a button poller that is still running.
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // False while the lock could not be created or opened. On Windows the module load fails
    // then; elsewhere every locking export tries to attach again first.
    bool attached() const { return shared_.attached(); }

    // The exported operations, one per export, in ordinal order.
    int32_t InitializeDriver();
    int32_t TerminateDriver();
    int32_t InitializeScanner();
    int32_t GetScannerAbility(AbilityInfo* info);
    int32_t GetScannerAbilityEx(AbilityInfoEx* info);
    int32_t ResetScanner(uint32_t ignored);
    int32_t SetScanParameter(ScanRequest* request);
    int32_t StartScan();
    int32_t ReadScan(uint32_t ignored, uint8_t* buffer, uint32_t byteCount);
    int32_t StopScan();
    int32_t SetGammaTable(const uint8_t* table, uint32_t channel, uint32_t count);
    int32_t GetScannerStatus(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* statusByte);
    int32_t LampOn();
    int32_t LampOff();
    int32_t SetPowerSaveTime(uint32_t minutes);
    int32_t ResetPushButton();
    int32_t CheckPushButton(uint32_t ignored);
    int32_t InitialButton(ButtonInfo* info);
    int32_t ReadPushButton(ButtonReport* report);
    int32_t ShadingCalibration(uint32_t calibrationType);
    int32_t SendRawDataControl(RawScanSettings* settings);
    int32_t ReadFlashRAMInfo(FlashRamInfo* info);
    int32_t ReadFlashRAMData(uint8_t* buffer, uint32_t byteCount, uint32_t ignored);
    int32_t GetLightStatus(uint8_t* lightStatus);
    int32_t SetModelNumber(uint32_t modelNumber, uint32_t* result);
    int32_t SetMemberOfStructure(uint32_t ignored1, uint32_t ignored2, const void* record,
                                 uint32_t value, uint32_t* result);

    // State that tests look at, and the pieces the exports hand to the subsystems.
    ScannerContext& context() { return context_; }
    int32_t driverStatus() const { return status_.get(); }
    void setDriverStatus(int32_t value) { status_.set(value); }
    uint8_t callerTool() const { return callerTool_; }
    bool stopRequested() const { return stopRequested_.load() != 0; }
    UsbTransport& transport() { return transport_; }
    ControllerCommands& commands() { return commands_; }
    Platform& platform() { return platform_; }
    const DeviceLink& device() const { return device_; }
    SharedAttachment& shared() { return shared_; }
    ScanSession& scanSession() { return session_; }
    ButtonPoller& buttonPoller() { return buttonPoller_; }

    bool ScanInProgress() { return shared_.ScanInProgress(); }
    bool MarkScanInProgress() { return shared_.MarkScanInProgress(); }
    void ClearScanInProgress() { shared_.ClearScanInProgress(); }
    bool AcquireLock() { return shared_.AcquireLock(); }
    void ReleaseLock() { shared_.ReleaseLock(); }

  private:
    // The frame of a locking export: AcquireLock, the work, and the release on every path.
    template <typename Work>
    int32_t WithDeviceLock(int32_t refusedResult, Work&& work);
    ScanLinks scanLinks() {
        return ScanLinks{device_, status_,           shared_,     session_,  pixelChain_,
                         gamma_,  platform_.threads, callerTool_, scanCalls_};
    }
    // The frame of a scan call: its turn among the scan calls of every thread (see
    // scan_calls.h), the work, and a StopScan that a signal handler left to this call.
    template <typename Work>
    int32_t InScanTurn(ScanCalls::Turn turn, Work&& work);
    // SetScanParameter's work, in its turn.
    int32_t SetUpScan(ScanRequest* request);

    Platform& platform_;
    const uint8_t callerTool_;
    DriverStatus status_;
    SharedAttachment shared_;
    std::atomic<uint8_t> stopRequested_{0};
    ScannerContext context_;
    UsbTransport transport_;
    ControllerCommands commands_;
    const DeviceLink device_;

    GammaTables gamma_;  // the caller's curves, the tone curves and gammaLut
    PixelChainState pixelChain_{platform_.memory};  // what the block chain carries in a scan
    ButtonPoller buttonPoller_;                     // the poller thread and PendingButtons
    RawServiceScan rawScan_;                        // what SendRawDataControl set up
    ScanCalls scanCalls_;  // one scan call at a time, StopScan first; the transport's gate
    ScanSession session_;  // the running scan's block buffer, ring and reader; last, so that a
                           // reader still running ends before the state it uses goes
};

template <typename Work>
int32_t Driver::InScanTurn([[maybe_unused]] ScanCalls::Turn turn, Work&& work) {
    // A stop left over from a handler that came after the last call had looked.
    if (scanCalls_.TakeLeftStop())
        StopScanning(scanLinks());
    const int32_t result = work();
    if (scanCalls_.TakeLeftStop())
        StopScanning(scanLinks());
    return result;
}

template <typename Work>
int32_t Driver::WithDeviceLock(int32_t refusedResult, Work&& work) {
    DeviceLockHold hold(shared_);
    if (!hold.acquired())
        return refusedResult;
    return work();
}

}  // namespace s120
