/*
 * Turns register lists, register reads and scanner memory transfers into USB control and bulk
 * requests. Register lists pass through WriteRegisters, which first restores bank 0 if an earlier
 * banked write left the selection in doubt, and SendList then cuts them into pieces. Register
 * reads, memory set-up and the stop sequences use that same path and count on bank 0 being
 * selected. A memory transfer programs address and count by registers, then announces each piece
 * with a control request before its bulk transfer. The bank flag is the only state of its own that
 * the class changes between calls.
 */
#include "transport/controller_commands.h"

#include <algorithm>

namespace s120 {

namespace {

constexpr uint8_t kRegBankSelect = 0x5F;
constexpr uint8_t kRegReadBackSelect = 0x8B;
constexpr uint8_t kRegWake = 0x87;
constexpr uint8_t kRegMemoryTiming = 0x79;
constexpr uint8_t kStopEngineByte = 0xF3;
constexpr uint32_t kWaitIdlePolls = 600;
constexpr uint32_t kWaitIdlePollMs = 50;
constexpr uint32_t kMemorySetupWaitMs = 5;
constexpr uint32_t kBulkOutWaitMs = 10;

// Keeps the low eight bits after the shift: Byte(0x012345, 8) is 0x23.
uint8_t Byte(uint32_t value, int shift) {
    return static_cast<uint8_t>(value >> shift);
}

// Start address registers 0xA0-0xA2 with the area bits of the table memories.
void AddStartAddress(RegisterList& list, uint32_t address, MemoryArea area) {
    // Bit 7 of the third byte marks a table memory, and bit 3 of the second byte tells Table2
    // (set) from Table1 (clear), replacing bit 11 of the address. Address 0x1000 in Table2 becomes
    // 0x00, 0x18, 0x80; in the image area it stays 0x00, 0x10, 0x00.
    uint8_t a0 = Byte(address, 0);
    uint8_t a1 = Byte(address, 8);
    uint8_t a2 = Byte(address, 16);
    if (area == MemoryArea::Table1)
        a1 &= ~0x08;
    if (area == MemoryArea::Table2)
        a1 |= 0x08;
    if (area != MemoryArea::Image)
        a2 |= 0x80;
    list.Add(0xA0, a0);
    list.Add(0xA1, a1);
    list.Add(0xA2, a2);
    list.Add(0xA3, 0xFF);
    list.Add(0xA4, 0xFF);
    list.Add(0xA5, 0x0F);
}

// A shift of 1 turns bytes into words: 0x200 bytes are written as 0x100, that is 0x00, 0x01, 0x00.
// The fourth count byte goes to 0x7F and is left to the caller.
void AddCount(RegisterList& list, uint32_t count, int shiftBy) {
    list.Add(0x7C, Byte(count, 0 + shiftBy));
    list.Add(0x7D, Byte(count, 8 + shiftBy));
    list.Add(0x7E, Byte(count, 16 + shiftBy));
}

}  // namespace

TransportResult ControllerCommands::WriteRegisters(std::span<const uint8_t> list) {
    // If the selection fails, the flag stays set and the list is not sent, since it could land in
    // another bank; the next call tries again.
    if (bankUnsure_.load()) {
        const uint8_t back[] = {kRegBankSelect, 0, kRegBankSelect, 0};
        const TransportResult result = SendList(back);
        if (result != kTransportOk)
            return result;
        bankUnsure_.store(false);
    }
    return SendList(list);
}

// Sends without looking at the bank flag, which lets the bank repair itself use it. A piece of 64
// bytes holds 32 register/value pairs, so no pair is split: 100 bytes go as 64 and 36. An empty
// list sends nothing and succeeds.
TransportResult ControllerCommands::SendList(std::span<const uint8_t> list) {
    for (size_t offset = 0; offset < list.size(); offset += kRegisterListPieceBytes) {
        size_t piece = std::min(kRegisterListPieceBytes, list.size() - offset);
        TransportResult result = usb_.USBControlOut(request::kRegisterList, 0,
                                                    static_cast<uint16_t>(piece), &list[offset]);
        if (result != kTransportOk)
            return result;
    }
    return kTransportOk;
}

TransportResult ControllerCommands::WriteBankRegisters(std::span<const uint8_t> list,
                                                       uint8_t bank) {
    const uint8_t select[] = {kRegBankSelect, bank, kRegBankSelect, bank};
    // A list cut short by an exception (an allocation of the transport failing) leaves the
    // bank unsure as well: the next register list selects bank 0 first.
    struct UnsureUnlessDone {
        std::atomic<bool>& unsure;
        bool done = false;
        ~UnsureUnlessDone() {
            if (!done)
                unsure.store(true);
        }
    } guard{bankUnsure_};
    // Going through WriteRegisters lets a pending return to bank 0 run first. When the selection
    // fails, the list is skipped, because the active bank is then unknown.
    TransportResult result = WriteRegisters(select);
    if (result == kTransportOk)
        result = WriteRegisters(list);
    // Bank 0 is selected again also after a failed list: left in bank 1 or 2, every later
    // bank-0 write would land in the wrong bank and the scanner could not be brought back (not
    // even stopped) without a power cycle. The first failure is what the caller gets.
    // If even that fails, the next register list tries again first.
    const uint8_t back[] = {kRegBankSelect, 0, kRegBankSelect, 0};
    // SendList is called directly because WriteRegisters would send this same selection twice
    // while the flag is set.
    const TransportResult restored = SendList(back);
    // From here on no exception can have skipped the return to bank 0, so the guard stays quiet
    // and the result alone decides about the flag.
    guard.done = true;
    if (restored != kTransportOk)
        bankUnsure_.store(true);
    return result != kTransportOk ? result : restored;
}

TransportResult ControllerCommands::ReadRegister(uint8_t reg, uint32_t bits, uint32_t& value) {
    // Rounds up to whole bytes. For 16 bits at 0x10, register 0x11 is read first and shifted up,
    // then 0x10 fills the low byte. More than 32 bits would push the first bytes out of the value.
    uint32_t n = std::max<uint32_t>(1, (bits + 7) / 8);
    value = 0;
    for (uint32_t i = n; i-- > 0;) {
        value <<= 8;
        uint8_t r = static_cast<uint8_t>(reg + i);
        const uint8_t select[] = {kRegReadBackSelect, r, kRegReadBackSelect, r};
        TransportResult result = WriteRegisters(select);
        if (result != kTransportOk)
            return result;
        uint8_t byte = 0;
        result = usb_.USBControlIn(request::kReadRegister, 0, 1, &byte);
        if (result != kTransportOk)
            return result;
        value |= byte;
    }
    return kTransportOk;
}

TransportResult ControllerCommands::SetHostState(uint8_t state) {
    uint8_t block[16] = {0x04, state, 0x00};
    return usb_.USBControlOut(request::kHostState, 0, sizeof block, block);
}

TransportResult ControllerCommands::SendByte(uint16_t code, uint8_t byte) {
    return usb_.USBControlOut(code, 0, 1, &byte);
}

TransportResult ControllerCommands::SendPortSequence(std::span<const uint8_t> bytes) {
    for (uint8_t byte : bytes) {
        TransportResult result = SendByte(request::kPortByte, byte);
        if (result != kTransportOk)
            return result;
    }
    return kTransportOk;
}

TransportResult ControllerCommands::WakeController() {
    TransportResult result = SendPortSequence(kPortSequenceA);
    if (result != kTransportOk)
        return result;
    clock_.Sleep(10);
    result = SendPortSequence(kPortSequenceB);
    if (result != kTransportOk)
        return result;
    // One register takes six values in turn, so the order of the pairs is the sequence itself.
    const RegisterList wake{{kRegWake, 0xF1}, {kRegWake, 0xA5}, {kRegWake, 0x91},
                            {kRegWake, 0x81}, {kRegWake, 0x11}, {kRegWake, 0xF0}};
    return WriteRegisters(wake);
}

TransportResult ControllerCommands::StopEngine(uint32_t waitMs) {
    const RegisterList stop{{0xF3, 0x21}, {0xF4, 0x00}};
    TransportResult result = WriteRegisters(stop);
    if (result == kTransportOk)
        result = SendByte(request::kEndTransfer, kStopEngineByte);
    if (result == kTransportOk)
        result = SendByte(request::kEndTransferConfirm, kStopEngineByte);
    // The wait also runs after a failed transfer, so the caller gets its delay in either case.
    clock_.Sleep(waitMs);
    return result;
}

// Reads before it sleeps, so an idle controller costs one read. After 600 polls 50 ms apart, about
// 30 seconds, a busy controller is reported with the same result as a failed request.
TransportResult ControllerCommands::WaitIdle() {
    for (uint32_t poll = 0; poll < kWaitIdlePolls; ++poll) {
        uint32_t value = 0;
        TransportResult result = ReadRegister(0x01, 8, value);
        if (result != kTransportOk)
            return result;
        // Idle means that bits 0 to 4 are all clear: 0xE0 counts as idle, 0x10 does not.
        if ((value & 0x1F) == 0)
            return kTransportOk;
        clock_.Sleep(kWaitIdlePollMs);
    }
    return kTransportFailed;
}

TransportResult ControllerCommands::StopTrigger(uint32_t delayMs, bool thenWaitIdle) {
    clock_.Sleep(delayMs);
    const RegisterList stop{{0xF4, 0x00}, {0x86, 0x00}};
    TransportResult result = WriteRegisters(stop);
    if (result != kTransportOk)
        return result;
    // The three pauses ask for 14 ms in total between the stop and the first idle poll or the
    // return.
    clock_.Sleep(2);
    clock_.Sleep(10);
    clock_.Sleep(2);
    return thenWaitIdle ? WaitIdle() : kTransportOk;
}

TransportResult ControllerCommands::SetLampRegisters() {
    // Each channel's lamp window at rest: on from 100 to 102.
    RegisterList lamp;
    for (uint16_t channel = 0; channel < 3; ++channel) {
        // Each channel has four registers, a two-byte start and a two-byte end, so the bases are
        // 0xB8, 0xBC and 0xC0.
        uint16_t base = static_cast<uint16_t>(0xB8 + 4 * channel);
        lamp.AddLittleEndian(base, 100, 2);
        lamp.AddLittleEndian(static_cast<uint16_t>(base + 2), 102, 2);
    }
    return WriteRegisters(lamp);
}

TransportResult ControllerCommands::SetPowerSaveRegisters(uint32_t /*minutes*/) {
    // The controller's own power-save timer is always switched off.
    TransportResult result = SendPortSequence(kPortSequenceA);
    if (result == kTransportOk)
        result = SendPortSequence(kPortSequenceB);
    if (result != kTransportOk)
        return result;
    // The byte comes from the context's list, not from the device, and only bit 0 is cleared: 0x57
    // would be sent as 0x56. The list itself stays unchanged.
    uint8_t v = context_.ScanRegsLow.Get(0x94);
    const RegisterList powerSave{{0x94, static_cast<uint8_t>(v & 0xFE)}, {0x92, 0x00}};
    return WriteRegisters(powerSave);
}

TransportResult ControllerCommands::ReadBusSpeed(uint8_t& value) {
    return usb_.USBControlIn(request::kBusSpeed, 0, 1, &value);
}

TransportResult ControllerCommands::ReadMemory(uint32_t address, uint8_t* buffer,
                                               uint32_t byteCount, MemoryArea area) {
    // Must be above zero, as the loop advances by one chunk at a time.
    const uint32_t maxChunk = context_.MaxReadChunk;
    uint32_t piece = std::min(byteCount, maxChunk);
    RegisterList setup;
    AddStartAddress(setup, address, area);
    AddCount(setup, piece, 1);  // pieces count words
    setup.Add(kRegMemoryTiming, context_.MemoryTiming);
    TransportResult result = WriteRegisters(setup);
    clock_.Sleep(kMemorySetupWaitMs);

    uint32_t remaining = byteCount;
    // True while the count registers describe the whole read. With a chunk of 1000, a read of 2500
    // bytes is set up for 1000, takes two full pieces, then gets a new count for the last 500. The
    // address is not sent again.
    bool setupWhole = true;
    while (remaining > 0 && result == kTransportOk) {
        if (remaining > maxChunk) {
            piece = maxChunk;
            setupWhole = false;
        } else {
            piece = remaining;
            if (!setupWhole) {
                RegisterList length;
                AddCount(length, piece, 1);
                // The fourth byte of the word count: 24 bits plus the one that halves the bytes.
                length.Add(0x7F, Byte(piece, 25));
                result = WriteRegisters(length);
                clock_.Sleep(kMemorySetupWaitMs);
                if (result != kTransportOk)
                    break;
            }
        }
        // This request takes the piece in bytes, low byte first, although the count registers hold
        // words.
        uint8_t count[4] = {Byte(piece, 0), Byte(piece, 8), Byte(piece, 16), Byte(piece, 24)};
        result = usb_.USBControlOut(request::kReadMemoryPiece, 0, 4, count);
        if (result == kTransportOk)
            result = usb_.USBBulkIn(buffer, piece);
        buffer += piece;
        remaining -= piece;
    }
    return result;
}

TransportResult ControllerCommands::WriteMemory(uint32_t address, const uint8_t* buffer,
                                                uint32_t byteCount, MemoryArea area) {
    RegisterList setup;
    AddStartAddress(setup, address, area);
    AddCount(setup, byteCount, 0);  // writes count bytes
    setup.Add(0x7F, Byte(byteCount, 24));
    // The registers hold the count of the whole write, so later pieces need no new set-up. 100000
    // bytes go as 61440 and 38560.
    TransportResult result = WriteRegisters(setup);
    clock_.Sleep(kMemorySetupWaitMs);

    uint32_t remaining = byteCount;
    uint32_t piece = 0;
    while (remaining > 0 && result == kTransportOk) {
        piece = std::min(remaining, kWriteMemoryPieceBytes);
        uint8_t count[4] = {Byte(piece, 0), Byte(piece, 8), Byte(piece, 16), Byte(piece, 24)};
        result = usb_.USBControlOut(request::kWriteMemoryPiece, 0, 4, count);
        if (result != kTransportOk)
            break;
        clock_.Sleep(kBulkOutWaitMs);
        result = usb_.USBBulkOut(buffer, piece);
        clock_.Sleep(kBulkOutWaitMs);
        buffer += piece;
        remaining -= piece;
    }
    // Both closing requests carry the low byte of the last piece's size: 38560 is 0x96A0, so 0xA0
    // is sent. A write of zero bytes sends 0.
    if (result == kTransportOk)
        result = SendByte(request::kEndTransfer, Byte(piece, 0));
    if (result == kTransportOk)
        result = SendByte(request::kEndTransferConfirm, Byte(piece, 0));
    clock_.Sleep(kMemorySetupWaitMs);
    return result;
}

}  // namespace s120
