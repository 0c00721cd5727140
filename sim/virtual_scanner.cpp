/*
 * Plays the device's end of the USB link. Control transfers set registers, announce bulk lengths
 * and mark the end of writes; bulk transfers then move the announced bytes to or from memory at
 * `pointer_`, or take scan lines from the engine. Each transfer passes AdmitLocked(), acts, and
 * ends in FinishLocked(), which traces and records it. Methods ending in Locked expect `mutex_` to
 * be held, save in the constructor, where no other thread has the object yet. Sleeping is done
 * without the mutex, because on a VirtualClock a thread stuck on it counts as running and would
 * stop time.
 */
#include "sim/virtual_scanner.h"

#include <algorithm>
#include <cstdio>

#include "sim/device_state_file.h"
#include "sim/scanner_model.h"
#include "sim/vendor_request.h"

namespace s120::sim {
namespace {

using s120::UsbResult;

// The registers from 0xA0 to 0xA2 together hold the memory address, lowest byte first.
constexpr uint16_t kRegAddressLow = 0xA0;
constexpr uint16_t kRegAddressHigh = 0xA2;

UsbResult Result(UsbResult::Status status, uint32_t transferred = 0) {
    UsbResult result;
    result.status = status;
    result.transferred = transferred;
    return result;
}

uint32_t LittleEndian32(const uint8_t* data) {
    // Each byte is widened before its shift, as shifting a promoted int by 24 could reach the sign
    // bit. The bytes 00 10 00 00 give 0x1000, or 4096.
    return static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
           (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

VirtualScanner::VirtualScanner(s120::Clock& clock, VirtualScannerOptions options)
    : clock_(clock),
      options_(options),
      // A path that holds something other than a scanner's state is left alone.
      stateFileUsable_(!options_.stateFile.empty() && MayHoldDeviceSnapshot(options_.stateFile)) {
    // Set before the first NowLocked(), which compares the new tick with it to detect a wrap.
    lastTick_ = clock_.TickCount();
    if (options_.deviceModel) {
        auto model = std::make_unique<ScannerModel>(options_.model, NowLocked());
        // `engine_` owns the model; `model_` is a plain pointer to the same object for calls that
        // DeviceEngine does not offer.
        model_ = model.get();
        engine_ = std::move(model);
    }
    // Comes last because the snapshot also carries the engine's part, which needs an engine to go
    // into.
    LoadStateLocked();
}

VirtualScanner::~VirtualScanner() {
    std::lock_guard lock(mutex_);
    SaveStateLocked();
}

bool VirtualScanner::SaveState() {
    std::lock_guard lock(mutex_);
    return SaveStateLocked();
}

bool VirtualScanner::SaveStateLocked() {
    // Also false when no state file was set, so callers cannot tell "nothing to save to" from a
    // failed write by the result.
    if (!stateFileUsable_) {
        return false;
    }
    DeviceSnapshot snapshot;
    snapshot.registers = registers_.Image();
    for (uint8_t area = 0; area < kMemoryAreaCount; ++area) {
        snapshot.memory[area] = memory_.Area(area);
    }
    if (engine_) {
        DeviceState state = StateLocked();
        snapshot.engine = engine_->SaveState(state);
    }
    return WriteDeviceSnapshot(options_.stateFile, snapshot);
}

void VirtualScanner::LoadStateLocked() {
    if (!stateFileUsable_) {
        return;
    }
    const std::optional<DeviceSnapshot> snapshot = ReadDeviceSnapshot(options_.stateFile);
    // Without a readable snapshot the scanner keeps the state it was built with.
    if (!snapshot) {
        return;
    }
    registers_.Restore(snapshot->registers);
    for (uint8_t area = 0; area < kMemoryAreaCount; ++area) {
        memory_.SetArea(area, snapshot->memory[area]);
    }
    if (engine_) {
        DeviceState state = StateLocked();
        engine_->RestoreState(state, snapshot->engine);
    }
}

s120::DeviceDescriptor VirtualScanner::Descriptor() const {
    return {options_.vendorId, options_.productId, options_.release, options_.languageId};
}

bool VirtualScanner::DescriptorReadable() const {
    std::lock_guard lock(mutex_);
    return plugged_ && options_.descriptorReadable;
}

uint64_t VirtualScanner::NowLocked() {
    const uint32_t tick = clock_.TickCount();
    if (tick < lastTick_) {
        // Example: a last tick of 0xFFFFFFF0 followed by 0x10 gives 0x100000010. A wrap shows only
        // as a smaller tick, so this must be called at least once in each span of 2^32 ms, about
        // 49 days.
        tickHigh_ += uint64_t{1} << 32;  // the 32-bit tick count wrapped
    }
    lastTick_ = tick;
    return tickHigh_ | tick;
}

DeviceState VirtualScanner::StateLocked() {
    return DeviceState{registers_, memory_, NowLocked()};
}

void VirtualScanner::NoteLocked(std::string message) {
    // The count is that of the newest transfer. Callers note an error before they release the
    // mutex, so it names the transfer at fault.
    protocolErrors_.push_back("transfer " + std::to_string(transferCount_) + ": " +
                              std::move(message));
}

void VirtualScanner::FinishLocked(TransferRecord& record) {
    if (trace_) {
        *trace_ << FormatTransferLine(record) << '\n';
        // Flushed line by line, so that the trace reaches up to the last transfer even if the
        // process ends abruptly.
        trace_->flush();
    }
    if (options_.keepRecords) {
        // Moves the record away, so it has to follow the trace line, and callers return their own
        // copy of the result.
        records_.push_back(std::move(record));
    }
}

void VirtualScanner::SleepForTransfer(uint32_t length) {
    if (options_.bulkBytesPerMs == 0 || length == 0) {
        return;
    }
    // Rounds up, so a started millisecond counts in full: 1001 bytes at 1000 per ms take 2 ms. A
    // rate of 0 switches bus time off.
    clock_.Sleep((length + options_.bulkBytesPerMs - 1) / options_.bulkBytesPerMs);
}

bool VirtualScanner::AdmitLocked(TransferKind kind, std::optional<uint16_t> request,
                                 FaultDecision& fault, UsbResult& result) {
    // Fault rules are not consulted for a device already gone. A Short fault is let through here;
    // the caller cuts the transfer down itself.
    fault = plugged_ ? faults_.Decide(kind, request) : FaultDecision{};
    if (fault.kind == FaultDecision::Kind::Unplug) {
        // Clearing the flag makes the unplug last beyond this transfer.
        plugged_ = false;
    }
    if (!plugged_) {
        result = Result(UsbResult::Status::DeviceGone);
        return false;
    }
    if (fault.kind == FaultDecision::Kind::Fail) {
        result = Result(UsbResult::Status::Failed);
        return false;
    }
    return true;
}

UsbResult VirtualScanner::Control(const s120::SetupPacket& setup, uint8_t* data) {
    std::lock_guard lock(mutex_);
    TransferRecord record;
    record.number = ++transferCount_;
    record.kind =
        (setup.requestType & 0x80) != 0 ? TransferKind::ControlIn : TransferKind::ControlOut;
    record.setup = setup;
    record.length = setup.length;
    const bool in = record.kind == TransferKind::ControlIn;
    if (!in && data != nullptr) {
        // Copied before admission, so a failed transfer's record still shows what the host
        // offered.
        record.data.assign(data, data + setup.length);
    }

    // Starts as Failed, so the refusing branches below need only note their reason.
    UsbResult result = Result(UsbResult::Status::Failed);
    FaultDecision fault;
    // wValue carries the request code, which is why it serves as the request that the fault rules
    // match.
    if (!AdmitLocked(record.kind, setup.value, fault, result)) {
        // Gone, or an injected failure: the device does not act on it.
    } else if (const auto code = AcceptedRequest(setup);
               !code || (setup.length > 0 && data == nullptr)) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "refused setup type %02x request %02x value %04x index %04x length %u",
                      setup.requestType, setup.request, setup.value, setup.index,
                      static_cast<unsigned>(setup.length));
        NoteLocked(text);
    } else if (ExecuteLocked(*code, data, setup.length, record.number)) {
        uint32_t moved = setup.length;
        // The request has already been carried out in full; a short control transfer only reports
        // fewer bytes. With 4 bytes and `deliver` at 2, the host is told 2.
        if (fault.kind == FaultDecision::Kind::Short) {
            moved = std::min<uint32_t>(fault.deliver, setup.length);
        }
        result = Result(UsbResult::Status::Ok, moved);
        if (in) {
            record.data.assign(data, data + moved);
        }
    }
    record.result = result;
    FinishLocked(record);
    return result;
}

bool VirtualScanner::ExecuteLocked(uint16_t code, uint8_t* data, uint16_t length, uint64_t number) {
    // AcceptedRequest() has matched the length to the code, so the fixed reads below, four bytes
    // for a count and sixteen for the host state, stay inside `data`. Errors in the order of
    // requests are noted, but the request still succeeds.
    switch (code) {
        case kReqMemoryWriteCount:
            if (outAnnounced_ != 0) {
                NoteLocked("bulk-out announced while " + std::to_string(outAnnounced_) +
                           " bytes of the last announcement are outstanding");
            }
            // Replaces what was left of an earlier count; the two are not added.
            outAnnounced_ = LittleEndian32(data);
            return true;
        case kReqMemoryReadCount: {
            if (inAnnounced_ != 0) {
                NoteLocked("bulk-in announced while " + std::to_string(inAnnounced_) +
                           " bytes of the last announcement are outstanding");
            }
            inAnnounced_ = LittleEndian32(data);
            DeviceState state = StateLocked();
            // The source is settled when the read is announced. Register writes between this and
            // the bulk-in do not change where its bytes come from.
            inFromEngine_ = engine_ && engine_->ServesBulkIn(state);
            return true;
        }
        case kReqEndWrite:
            if (outAnnounced_ != 0) {
                NoteLocked("write ended with " + std::to_string(outAnnounced_) +
                           " announced bytes not sent");
                outAnnounced_ = 0;
            }
            // Opens a pair that request 0xC0 closes. Its byte is kept because the closing request
            // is expected to repeat it.
            endWriteOpen_ = true;
            endWriteByte_ = data[0];
            return true;
        case kReqEndWriteConfirm:
            if (!endWriteOpen_) {
                NoteLocked("request 0xc0 without request 0x05 before it");
            } else if (data[0] != endWriteByte_) {
                NoteLocked("request 0xc0 byte " + Hex(data[0]) +
                           " differs from request 0x05 byte " + Hex(endWriteByte_));
            }
            endWriteOpen_ = false;
            // The write sequence is complete here, which makes it a fitting moment to save. A
            // failed save does not fail the request.
            SaveStateLocked();
            return true;
        case kReqReadRegister: {
            const uint8_t bank = registers_.selectedBank();
            // The full address is built from bank and selected register: bank 1 with 0x20 gives
            // 0x120. The refresh must precede ReadBack(), or the host would get a stale value.
            RefreshRegisterLocked(
                static_cast<uint16_t>(bank * 0x100 + registers_.readBackSelect()));
            data[0] = registers_.ReadBack();
            return true;
        }
        case kReqHostState:
            std::copy(data, data + 16, hostState_.begin());
            SaveStateLocked();
            return true;
        case kReqPort:
            portBytes_.push_back(data[0]);
            return true;
        case kReqRegisterList:
            ApplyRegisterListLocked(data, length, number);
            return true;
        case kReqBusSpeed:
            data[0] = options_.busSpeed;
            return true;
        default:
            return false;
    }
}

void VirtualScanner::RefreshRegisterLocked(uint16_t address) {
    if (engine_) {
        DeviceState state = StateLocked();
        engine_->BeforeRegisterRead(state, address);
    }
    // Pins are applied after the engine has had its turn, so a pinned value wins over the
    // engine's.
    for (uint16_t reg = 0; reg < pinned_.size(); ++reg) {
        if (pinned_[reg]) {
            registers_.Set(reg, *pinned_[reg]);
        }
    }
}

void VirtualScanner::ApplyRegisterListLocked(const uint8_t* data, uint16_t length,
                                             uint64_t number) {
    // Pairs take effect one after another, so a bank selected by one pair applies to the next. A
    // last byte without a partner is ignored.
    for (uint16_t i = 0; i + 1 < length; i += 2) {
        const AppliedPair pair = registers_.Apply(data[i], data[i + 1]);
        if (!pair.applied) {
            NoteLocked("register " + Hex(data[i]) + " written while bank " +
                       Hex(registers_.selectedBank()) + " is selected");
            continue;
        }
        if (pair.address == kRegBankSelect && pair.value >= kBankCount) {
            NoteLocked("bank " + Hex(pair.value) + " selected");
        }
        // The pointer is worked out anew after each of the three registers, so it passes through
        // mixed addresses until the last one is written. Writing an address again also rewinds the
        // pointer after a transfer.
        if (pair.address >= kRegAddressLow && pair.address <= kRegAddressHigh) {
            const MemoryAddress address =
                DecodeMemoryAddress(registers_.GetLittleEndian(kRegAddressLow, 3));
            // Addresses count 16-bit words and the pointer counts bytes: word 0x100 is byte 0x200.
            pointer_ = Pointer{address.area, address.word * 2};
        }
        if (options_.keepRecords) {
            registerWrites_.push_back(RegisterWrite{number, pair.address, pair.value});
        }
        if (engine_) {
            DeviceState state = StateLocked();
            // Told last, when register and pointer already hold the new value.
            engine_->RegisterWritten(state, pair.address, pair.value);
        }
    }
}

UsbResult VirtualScanner::BulkOut(const uint8_t* data, uint32_t length) {
    // Bus time passes before the lock is taken, and also for a transfer that is then refused.
    SleepForTransfer(length);
    std::lock_guard lock(mutex_);
    TransferRecord record;
    record.number = ++transferCount_;
    record.kind = TransferKind::BulkOut;
    record.length = length;
    if (data != nullptr) {
        record.data.assign(data, data + length);
    }

    UsbResult result = Result(UsbResult::Status::Failed);
    FaultDecision fault;
    if (!AdmitLocked(record.kind, std::nullopt, fault, result)) {
        // Gone, or an injected failure: the device does not act on it.
    } else if (length > 0 && data == nullptr) {
        NoteLocked("bulk-out without data");
    } else if (length > outAnnounced_) {
        NoteLocked("bulk-out of " + std::to_string(length) + " bytes with " +
                   std::to_string(outAnnounced_) + " announced");
    } else {
        uint32_t moved = length;
        if (fault.kind == FaultDecision::Kind::Short) {
            // The rest stays announced, so the host can send it later: with 100 announced and 60
            // offered, a `deliver` of 20 leaves 80 outstanding.
            moved = std::min(fault.deliver, length);
        }
        memory_.Write(pointer_.area, pointer_.byte, data, moved);
        // Wraps at the end of the area, so split transfers continue where the last one stopped.
        pointer_.byte = (pointer_.byte + moved) % ScannerMemory::AreaBytes(pointer_.area);
        outAnnounced_ -= moved;
        result = Result(UsbResult::Status::Ok, moved);
    }
    record.result = result;
    FinishLocked(record);
    return result;
}

UsbResult VirtualScanner::BulkIn(uint8_t* data, uint32_t length) {
    SleepForTransfer(length);
    // A unique_lock, since waiting for scan data has to release it for a while.
    std::unique_lock lock(mutex_);
    TransferRecord record;
    // The number is given out before any wait. Another transfer may run during it, so a higher
    // number can come first in the trace.
    record.number = ++transferCount_;
    record.kind = TransferKind::BulkIn;
    record.length = length;

    UsbResult result = Result(UsbResult::Status::Failed);
    FaultDecision fault;
    if (!AdmitLocked(record.kind, std::nullopt, fault, result)) {
        // Gone, or an injected failure: the device does not act on it.
    } else if (length > 0 && data == nullptr) {
        NoteLocked("bulk-in without a buffer");
    } else if (length > inAnnounced_) {
        NoteLocked("bulk-in of " + std::to_string(length) + " bytes with " +
                   std::to_string(inAnnounced_) + " announced");
    } else {
        uint32_t moved = length;
        if (fault.kind == FaultDecision::Kind::Short) {
            moved = std::min(fault.deliver, length);
        }
        UsbResult::Status status = UsbResult::Status::Ok;
        if (inFromEngine_ && engine_) {
            // With a Short fault `moved` is already reduced, so the wait ends once that smaller
            // amount has arrived.
            moved = WaitForScanDataLocked(lock, data, moved, status);
        } else {
            memory_.Read(pointer_.area, pointer_.byte, data, moved);
            if (!options_.goodTiming.Contains(registers_.Get(kRegMemoryTiming))) {
                // Spoils only the host's copy; the stored memory keeps its bytes. It is given the
                // position the read started from, so it must run before the pointer moves on.
                DamageRead(data, moved, pointer_.byte);
            }
            pointer_.byte = (pointer_.byte + moved) % ScannerMemory::AreaBytes(pointer_.area);
        }
        // A transfer the host gave up on takes the rest of its announcement with it.
        inAnnounced_ = status == UsbResult::Status::Ok ? inAnnounced_ - moved : 0;
        result = Result(status, moved);
        // Judged by the length asked for, not by what arrived: a request for 5000 bytes that
        // yields 10 is recorded without data.
        if (length <= kBulkInDataLimit) {
            record.data.assign(data, data + moved);
        }
    }
    record.result = result;
    FinishLocked(record);
    return result;
}

uint32_t VirtualScanner::WaitForScanDataLocked(std::unique_lock<std::mutex>& lock, uint8_t* data,
                                               uint32_t want, UsbResult::Status& status) {
    // Fixed once for the whole transfer; bytes that trickle in do not extend it.
    const uint64_t deadline = NowLocked() + options_.bulkTimeoutMs;
    uint32_t moved = 0;
    for (;;) {
        // Checked again on each round, like the engine below, because either may have gone while
        // the mutex was released.
        if (!plugged_) {
            status = UsbResult::Status::DeviceGone;
            return moved;
        }
        if (!engine_) {
            status = UsbResult::Status::Failed;
            return moved;
        }
        // Made afresh each round, so the engine sees the present time.
        DeviceState state = StateLocked();
        const ScanDataResult taken = engine_->ReadScanData(state, data + moved, want - moved);
        moved += std::min(taken.delivered, want - moved);
        if (moved == want) {
            status = UsbResult::Status::Ok;
            return moved;
        }
        const uint64_t now = state.nowMs;
        // Tested after the read, so data that is ready exactly at the deadline is still delivered.
        if (now >= deadline) {
            status = UsbResult::Status::Failed;
            return moved;
        }
        // At least 1 ms ahead, so that the loop makes progress, and not beyond the deadline: with
        // now at 100 and a deadline of 600, a hint of 90 gives 101 and one of 700 gives 600.
        // Without a hint it sleeps to the deadline, and an unplug meanwhile is noticed only then.
        const uint64_t wake =
            taken.moreAtMs ? std::clamp<uint64_t>(*taken.moreAtMs, now + 1, deadline) : deadline;
        lock.unlock();
        clock_.Sleep(static_cast<uint32_t>(wake - now));
        lock.lock();
    }
}

bool VirtualScanner::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

void VirtualScanner::Unplug() {
    std::lock_guard lock(mutex_);
    plugged_ = false;
}

void VirtualScanner::AddFault(const FaultRule& rule) {
    std::lock_guard lock(mutex_);
    faults_.Add(rule);
}

void VirtualScanner::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.Clear();
}

void VirtualScanner::ClearStalls() {
    std::lock_guard lock(mutex_);
    faults_.ClearStalls();
}

std::vector<TransferRecord> VirtualScanner::Records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

uint64_t VirtualScanner::TransferCount() const {
    std::lock_guard lock(mutex_);
    return transferCount_;
}

void VirtualScanner::ClearRecords() {
    std::lock_guard lock(mutex_);
    records_.clear();
    registerWrites_.clear();
    // The transfer count is left alone, so later records go on with higher numbers.
    protocolErrors_.clear();
}

std::vector<RegisterWrite> VirtualScanner::RegisterWrites() const {
    std::lock_guard lock(mutex_);
    return registerWrites_;
}

std::vector<std::string> VirtualScanner::ProtocolErrors() const {
    std::lock_guard lock(mutex_);
    return protocolErrors_;
}

void VirtualScanner::SetTrace(std::unique_ptr<std::ostream> out) {
    std::lock_guard lock(mutex_);
    trace_ = std::move(out);
}

uint8_t VirtualScanner::Register(uint16_t address) {
    std::lock_guard lock(mutex_);
    // Shows what a host read would find, engine updates and pins included; HostRegister() does
    // without this refresh.
    RefreshRegisterLocked(address);
    return registers_.Get(address);
}

uint8_t VirtualScanner::HostRegister(uint16_t address) const {
    std::lock_guard lock(mutex_);
    return registers_.HostValue(address);
}

void VirtualScanner::SetRegister(uint16_t address, uint8_t value) {
    std::lock_guard lock(mutex_);
    registers_.Set(address, value);
    if (address < pinned_.size()) {
        // The pin makes the value outlast engine updates, as RefreshRegisterLocked() puts it back.
        pinned_[address] = value;
    }
}

void VirtualScanner::ReleaseRegister(uint16_t address) {
    std::lock_guard lock(mutex_);
    if (address < pinned_.size()) {
        // Only drops the pin; the register keeps its value until something writes it.
        pinned_[address].reset();
    }
}

void VirtualScanner::SetButtonsPressed(uint8_t pressed) {
    std::lock_guard lock(mutex_);
    if (model_ != nullptr) {
        model_->buttons().Hold(pressed);
    }
    const uint8_t value = registers_.Get(kRegButtons);
    // The low three bits are active low: pressing button bit 0 alone turns 0xFF into 0xFE. The
    // upper five bits are kept.
    registers_.Set(kRegButtons, static_cast<uint8_t>((value & ~0x07) | (~pressed & 0x07)));
}

void VirtualScanner::PressButton(uint8_t button, uint64_t atMs, uint32_t forMs) {
    // `atMs` is a time on the scanner's clock, not a delay. Without a model the press is dropped
    // silently.
    WithModel([&](ScannerModel& model, DeviceState&) {
        model.buttons().Press(ButtonPress{button, atMs, forMs});
    });
}

uint8_t VirtualScanner::selectedBank() const {
    std::lock_guard lock(mutex_);
    return registers_.selectedBank();
}

std::array<uint8_t, 16> VirtualScanner::HostStateBlock() const {
    std::lock_guard lock(mutex_);
    return hostState_;
}

std::vector<uint8_t> VirtualScanner::PortBytes() const {
    std::lock_guard lock(mutex_);
    return portBytes_;
}

std::vector<uint8_t> VirtualScanner::PeekMemory(uint8_t area, uint32_t word, uint32_t bytes) const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> out(bytes);
    memory_.Read(area, word * 2, out.data(), bytes);
    return out;
}

void VirtualScanner::PokeMemory(uint8_t area, uint32_t word, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    memory_.Write(area, word * 2, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void VirtualScanner::WithState(const std::function<void(DeviceState&)>& action) {
    std::lock_guard lock(mutex_);
    DeviceState state = StateLocked();
    // Runs with the mutex held, so the action must not call the scanner's public methods that lock
    // it: std::mutex is not recursive and the thread would block itself.
    action(state);
}

void VirtualScanner::SetEngine(std::unique_ptr<DeviceEngine> engine) {
    std::lock_guard lock(mutex_);
    engine_ = std::move(engine);
    // The old model died with the engine it belonged to, so the pointer must not outlive it. From
    // here on the calls through WithModel() do nothing.
    model_ = nullptr;
}

bool VirtualScanner::WithModel(const std::function<void(ScannerModel&, DeviceState&)>& action) {
    std::lock_guard lock(mutex_);
    if (model_ == nullptr) {
        return false;
    }
    DeviceState state = StateLocked();
    action(*model_, state);
    return true;
}

CarriageReport VirtualScanner::Carriage() {
    CarriageReport report;
    // Without a model the report keeps its default values, as in Scan() and Lamp() below.
    WithModel([&](ScannerModel& model, DeviceState& state) { report = model.Carriage(state); });
    return report;
}

ScanReport VirtualScanner::Scan() {
    ScanReport report;
    WithModel([&](ScannerModel& model, DeviceState& state) { report = model.Scan(state); });
    return report;
}

LampState VirtualScanner::Lamp() {
    LampState lamp;
    WithModel([&](ScannerModel& model, DeviceState& state) { lamp = model.Lamp(state); });
    return lamp;
}

void VirtualScanner::SetScene(std::shared_ptr<const Scene> scene) {
    WithModel([&](ScannerModel& model, DeviceState&) { model.SetScene(scene); });
}

void VirtualScanner::SetDeviceFaults(const DeviceFaults& faults) {
    WithModel([&](ScannerModel& model, DeviceState& state) { model.SetFaults(state, faults); });
}

}  // namespace s120::sim
