// The driver object: all process-wide state of the driver, and the 26 operations that the
// exported functions forward to. A process has one; tests build as many as they like, each
// on its own platform (virtual clock, virtual scanner, private lock name).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "api/driver_status.h"
#include "api/scanner_context.h"
#include "image/gamma_tables.h"
#include "image/pixel_chain.h"
#include "image/scan_session.h"
#include "maintenance/button_poller.h"
#include "maintenance/raw_service_scan.h"
#include "platform/platform.h"
#include "transport/controller_commands.h"
#include "transport/usb_transport.h"

#include <s120/s120.h>

namespace s120 {

// CallerTool values: the in-house service tools recognised by the host's file name.
inline constexpr uint8_t kToolNone = 0;
inline constexpr uint8_t kToolMarlpit = 0x10;
inline constexpr uint8_t kToolZelt = 0x20;
inline constexpr uint8_t kToolVexil = 0x40;

// CallerTool from the full path of the host executable.
uint8_t CallerToolForPath(const std::string& executablePath);

inline constexpr uint32_t kLockTimeoutMs = 6000;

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
    bool attached() const { return section_.load(std::memory_order_acquire) != nullptr; }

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

    // State that tests and the subsystems look at.
    ScannerContext& context() { return context_; }
    int32_t driverStatus() const { return driverStatus_.load(std::memory_order_relaxed); }
    void setDriverStatus(int32_t value) { driverStatus_.store(value, std::memory_order_relaxed); }
    uint8_t callerTool() const { return callerTool_; }
    bool stopRequested() const { return stopRequested_.load() != 0; }
    UsbTransport& transport() { return transport_; }
    ControllerCommands& commands() { return commands_; }
    Platform& platform() { return platform_; }
    ScanSession& scanSession() { return session_; }
    ButtonPoller& buttonPoller() { return buttonPoller_; }

    // The scan flag common to all processes (ScanInProgress). MarkScanInProgress claims it for
    // this process and is false when another running process holds it; ClearScanInProgress
    // gives up this process's claim. A flag whose owner has ended counts as clear and is
    // cleared. Without an attachment there is no flag: not set, not claimable.
    bool ScanInProgress();
    bool MarkScanInProgress();
    void ClearScanInProgress();

    // Refuses with 162 when a scan is in progress, else waits up to 6000 ms for the device
    // lock (attaching first if the load could not). An abandoned lock is owned all the same
    // but counts as refused.
    bool AcquireLock();
    void ReleaseLock();

  private:
    // The frame of a locking export: AcquireLock, the work, and the release on every path.
    template <typename Work>
    int32_t WithDeviceLock(int32_t refusedResult, Work&& work);
    // The end of a scan on the host: buffers, shading tables, carried lines, the scan flag.
    void EndScanSession();

    // The attachment, made at most once; attaching again is tried until it succeeds.
    SharedSection* Section() const { return section_.load(std::memory_order_acquire); }
    SharedSection* AttachIfNeeded();

    Platform& platform_;
    uint8_t callerTool_ = kToolNone;
    std::mutex attachMutex_;
    std::unique_ptr<SharedSection> shared_;  // under attachMutex_; set once
    std::atomic<SharedSection*> section_{nullptr};

    std::atomic<int32_t> driverStatus_{0};
    std::atomic<uint8_t> stopRequested_{0};
    ScannerContext context_;
    UsbTransport transport_;
    ControllerCommands commands_;

    // State of later subsystems (scan ring, gamma tables, buttons, raw scan) goes below.
    GammaTables gamma_;  // the caller's curves, the tone curves and gammaLut
    PixelChainState pixelChain_{platform_.memory};  // what the block chain carries in a scan
    ButtonPoller buttonPoller_{*this};              // the poller thread and PendingButtons
    RawServiceScan rawScan_;                        // what SendRawDataControl set up
    ScanSession session_;  // the running scan's block buffer, ring and reader; last, so that a
                           // reader still running ends before the state it uses goes
};

// Holds the device lock for the life of a scope, as a locking export does.
class DeviceLockHold {
  public:
    explicit DeviceLockHold(Driver& driver) : driver_(driver), acquired_(driver.AcquireLock()) {}
    ~DeviceLockHold() { driver_.ReleaseLock(); }
    DeviceLockHold(const DeviceLockHold&) = delete;
    DeviceLockHold& operator=(const DeviceLockHold&) = delete;
    bool acquired() const { return acquired_; }

  private:
    Driver& driver_;
    bool acquired_;
};

template <typename Work>
int32_t Driver::WithDeviceLock(int32_t refusedResult, Work&& work) {
    DeviceLockHold hold(*this);
    if (!hold.acquired())
        return refusedResult;
    return work();
}

}  // namespace s120
