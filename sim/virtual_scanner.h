// The device side of the scanner's USB port: the controller core of the virtual scanner.
//
// It decodes the vendor requests itself, keeps the three register banks and the three
// memories, records every transfer, and applies the faults a test arms. The sim's UsbDevice
// calls the four device-side entry points; every one is thread-safe (a reader thread and a
// caller thread may transfer at once).
//
// Memory transfers follow the controller's protocol:
//   - writing 0xA0-0xA2 sets the memory address (area bits included) where the next transfer
//     starts; every transfer moves it on, so a read or write in several pieces continues where
//     the last piece ended;
//   - request 0x02 announces the bytes of the next bulk-out, which go into memory as they
//     arrive; request 0x05 then 0xC0 end the write;
//   - request 0x03 announces the bytes of the next bulk-in, served from memory (or by the
//     attached DeviceEngine when it says the data are scan data). Outside the good window of
//     register 0x79 the memory returns damaged data.
// Scan data: while the device model's scan engine runs, an announced bulk-in is served from it.
// Such a transfer waits (on the clock, without holding the device) until the engine has
// delivered every byte asked for; when the data do not come within the host's bulk time-out
// the transfer fails, with the bytes that did come counted, as a USB stack reports a time-out.
// Records of transfers are kept in the order they finish, so a bulk-in that waited follows
// the transfers that other threads made meanwhile.
//
// Protocol misuse: a bulk transfer that was not announced, or one longer than what remains
// announced, stalls (Failed) and moves nothing. A new announcement while bytes of the previous
// one remain replaces it. Each misuse, and each refused setup packet, is noted in
// ProtocolErrors() so end-to-end tests can insist on a clean conversation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/usb.h"
#include "sim/device_engine.h"
#include "sim/device_model_options.h"
#include "sim/fault_plan.h"
#include "sim/memory_timing.h"
#include "sim/register_file.h"
#include "sim/scanner_memory.h"
#include "sim/transfer_record.h"

namespace s120::sim {

class ScannerModel;
struct CarriageReport;
struct ScanReport;
struct LampState;
class Scene;

struct VirtualScannerOptions {
    uint16_t vendorId = s120::kDefaultUsbIds.vendorId;
    uint16_t productId = s120::kDefaultUsbIds.baseProductId;
    uint16_t release = 0x0100;
    uint16_t languageId = 0x0409;
    bool descriptorReadable = true;  // false: the device opens but its descriptor cannot be read
    uint8_t busSpeed = 0x01;         // answer to request 0xD0; non-zero means the fast bus
    // Bulk transfers take len / bulkBytesPerMs virtual milliseconds (rounded up), slept on the
    // clock by the transferring thread; 0 makes them instantaneous.
    uint32_t bulkBytesPerMs = 0;
    TimingWindow goodTiming{};  // settings of register 0x79 at which memory reads are sound
    bool keepRecords = true;    // false: records are numbered and traced but not kept
    // How long the host's USB stack lets a bulk-in wait for data before it fails it (the
    // libusb backend's bulk time-out).
    uint32_t bulkTimeoutMs = 10000;
    // The scanner behind the controller (sim/scanner_model.h); false: the controller core alone.
    bool deviceModel = true;
    DeviceModelOptions model{};
    // The state file (sim/device_state_file.h); empty: none. Read when the scanner is made,
    // written after every memory write (request 0xC0), every host-state block (request 0x0A)
    // and when the scanner goes away.
    std::string stateFile;

    // A scanner on the slow bus: bus-speed byte 0, bulk transfers at about 1 MB/s.
    static VirtualScannerOptions SlowBus() {
        VirtualScannerOptions options;
        options.busSpeed = 0;
        options.bulkBytesPerMs = 1000;
        return options;
    }
};

// One register pair applied by a register list.
struct RegisterWrite {
    uint64_t transfer;  // number of the transfer that carried it
    uint16_t address;   // bank × 0x100 + register
    uint8_t value;
};

class VirtualScanner {
  public:
    explicit VirtualScanner(s120::Clock& clock, VirtualScannerOptions options = {});
    ~VirtualScanner();
    VirtualScanner(const VirtualScanner&) = delete;
    VirtualScanner& operator=(const VirtualScanner&) = delete;

    // Device-side entry points.
    s120::DeviceDescriptor Descriptor() const;
    bool DescriptorReadable() const;
    s120::UsbResult Control(const s120::SetupPacket& setup, uint8_t* data);
    s120::UsbResult BulkIn(uint8_t* data, uint32_t length);
    s120::UsbResult BulkOut(const uint8_t* data, uint32_t length);

    // Presence. After Unplug() every transfer fails with DeviceGone and the device no longer
    // opens; the scanner stays unplugged.
    bool plugged() const;
    void Unplug();

    // Fault injection.
    void AddFault(const FaultRule& rule);
    void ClearFaults();
    void ClearStalls();

    // What happened.
    std::vector<TransferRecord> Records() const;
    uint64_t TransferCount() const;  // transfers handled so far, kept or not
    void ClearRecords();             // numbering goes on
    std::vector<RegisterWrite> RegisterWrites() const;
    std::vector<std::string> ProtocolErrors() const;
    // Writes one trace line per transfer to `out`, flushed per line; null stops tracing.
    void SetTrace(std::unique_ptr<std::ostream> out);

    // Device state, for tests and the later engines.
    uint8_t Register(uint16_t address);            // what a read returns now
    uint8_t HostRegister(uint16_t address) const;  // what the host last wrote
    // Sets what a read returns. A status register (bank 0, 0x00-0x1F) keeps the value until
    // ReleaseRegister, whatever the device model would show there.
    void SetRegister(uint16_t address, uint8_t value);
    void ReleaseRegister(uint16_t address);
    // Buttons 1-3 (bits 0-2, bit set = pressed) held down until the next call; register 0x02
    // shows them active low.
    void SetButtonsPressed(uint8_t pressed);
    // Button `button` (1-3) held down from `atMs` (the clock's milliseconds) for `forMs`.
    void PressButton(uint8_t button, uint64_t atMs, uint32_t forMs);
    uint8_t selectedBank() const;
    std::array<uint8_t, 16> HostStateBlock() const;  // last block of request 0x0A
    std::vector<uint8_t> PortBytes() const;          // every byte of request 0x90, in order
    std::vector<uint8_t> PeekMemory(uint8_t area, uint32_t word, uint32_t bytes) const;
    void PokeMemory(uint8_t area, uint32_t word, const std::vector<uint8_t>& bytes);
    // Runs `action` with the lock held on the device state.
    void WithState(const std::function<void(DeviceState&)>& action);

    // Writes the state file now; false when there is none or it cannot be written.
    bool SaveState();

    // Replaces the device model by another engine (null: the controller core alone).
    void SetEngine(std::unique_ptr<DeviceEngine> engine);

    // The device model, for tests; each call takes the device lock and brings the model up to
    // the present. They do nothing (or report defaults) once SetEngine has replaced the model.
    // Runs `action` on the model; false when there is none.
    bool WithModel(const std::function<void(ScannerModel&, DeviceState&)>& action);
    CarriageReport Carriage();
    ScanReport Scan();
    LampState Lamp();
    void SetScene(std::shared_ptr<const Scene> scene);
    void SetDeviceFaults(const DeviceFaults& faults);

  private:
    struct Pointer {
        uint8_t area = 0;
        uint32_t byte = 0;
    };

    uint64_t NowLocked();
    DeviceState StateLocked();
    void NoteLocked(std::string message);
    void FinishLocked(TransferRecord& record);
    // Applies the fault plan and presence to a transfer: false when it ends here, with
    // `result` set (device gone, or an injected failure).
    bool AdmitLocked(TransferKind kind, std::optional<uint16_t> request, FaultDecision& fault,
                     UsbResult& result);
    // Handles an accepted vendor request; returns false when the device refuses it.
    bool ExecuteLocked(uint16_t code, uint8_t* data, uint16_t length, uint64_t number);
    void ApplyRegisterListLocked(const uint8_t* data, uint16_t length, uint64_t number);
    // Lets the engine bring the status registers up to date before `address` is read.
    void RefreshRegisterLocked(uint16_t address);
    void SleepForTransfer(uint32_t length);
    bool SaveStateLocked();
    void LoadStateLocked();
    // Takes `want` bytes of scan data from the engine, sleeping (with `lock` released) while
    // they are not there yet, up to the bulk time-out; returns the bytes delivered.
    uint32_t WaitForScanDataLocked(std::unique_lock<std::mutex>& lock, uint8_t* data, uint32_t want,
                                   UsbResult::Status& status);

    s120::Clock& clock_;
    const VirtualScannerOptions options_;
    const bool stateFileUsable_;  // options_.stateFile names nothing yet, or a state file

    mutable std::mutex mutex_;
    uint32_t lastTick_ = 0;
    uint64_t tickHigh_ = 0;
    bool plugged_ = true;
    RegisterFile registers_;
    ScannerMemory memory_;
    Pointer pointer_;
    uint32_t outAnnounced_ = 0;  // bytes of bulk-out still announced
    uint32_t inAnnounced_ = 0;   // bytes of bulk-in still announced
    bool inFromEngine_ = false;
    bool endWriteOpen_ = false;  // request 0x05 seen, 0xC0 not yet
    uint8_t endWriteByte_ = 0;
    std::array<uint8_t, 16> hostState_{};
    std::vector<uint8_t> portBytes_;
    FaultPlan faults_;
    uint64_t transferCount_ = 0;
    std::vector<TransferRecord> records_;
    std::vector<RegisterWrite> registerWrites_;
    std::vector<std::string> protocolErrors_;
    std::unique_ptr<std::ostream> trace_;
    std::unique_ptr<DeviceEngine> engine_;
    ScannerModel* model_ = nullptr;                      // engine_ when it is the built-in model
    std::array<std::optional<uint8_t>, 0x20> pinned_{};  // status registers a test has set
};

}  // namespace s120::sim
