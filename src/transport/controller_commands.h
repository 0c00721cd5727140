// The controller's vendor requests and the primitives built on them. Every primitive returns
// the first failing transfer's result and sends nothing after it, unless noted.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "model/register_list.h"
#include "model/scanner_context.h"
#include "platform/clock.h"
#include "transport/transport_result.h"
#include "transport/usb_transport.h"

namespace s120 {

// Vendor request codes.
namespace request {
inline constexpr uint16_t kWriteMemoryPiece = 0x02;
inline constexpr uint16_t kReadMemoryPiece = 0x03;
inline constexpr uint16_t kEndTransfer = 0x05;
inline constexpr uint16_t kReadRegister = 0x07;
inline constexpr uint16_t kHostState = 0x0A;
inline constexpr uint16_t kPortByte = 0x90;
inline constexpr uint16_t kRegisterList = 0xB0;
inline constexpr uint16_t kEndTransferConfirm = 0xC0;
inline constexpr uint16_t kBusSpeed = 0xD0;
}  // namespace request

inline constexpr size_t kRegisterListPieceBytes = 64;
inline constexpr uint32_t kWriteMemoryPieceBytes = 0xF000;

enum class MemoryArea : uint8_t { Image = 0, Table1 = 1, Table2 = 2 };

inline constexpr uint8_t kPortSequenceA[] = {0x64, 0x65, 0x16, 0x17};
inline constexpr uint8_t kPortSequenceB[] = {0x64, 0x65, 0x44, 0x45};

class ControllerCommands {
  public:
    // Reads MemoryTiming, MaxReadChunk and the 0x94 value of ScanRegsLow from the context.
    ControllerCommands(UsbTransport& usb, Clock& clock, const ScannerContext& context)
        : usb_(usb), clock_(clock), context_(context) {}

    TransportResult WriteRegisters(std::span<const uint8_t> list);
    TransportResult WriteRegisters(const RegisterList& list) {
        return WriteRegisters(list.bytes());
    }
    TransportResult WriteBankRegisters(std::span<const uint8_t> list, uint8_t bank);
    TransportResult WriteHighRegisters(const RegisterList& list) {
        return WriteBankRegisters(list.bytes(), 1);
    }
    TransportResult WriteHigh2Registers(const RegisterList& list) {
        return WriteBankRegisters(list.bytes(), 2);
    }
    // Little-endian value of registers reg .. reg + n - 1, n = (bits + 7) / 8 (at least 1).
    // On failure `value` keeps the bytes read so far.
    TransportResult ReadRegister(uint8_t reg, uint32_t bits, uint32_t& value);
    TransportResult SetHostState(uint8_t state);
    TransportResult SendPortSequence(std::span<const uint8_t> bytes);
    TransportResult WakeController();
    TransportResult StopEngine(uint32_t waitMs);
    TransportResult WaitIdle();
    TransportResult StopTrigger(uint32_t delayMs, bool thenWaitIdle);
    TransportResult SetLampRegisters();
    TransportResult SetPowerSaveRegisters(uint32_t minutes);
    // Reads the bus-speed byte (request 0xD0): non-zero means the fast bus.
    TransportResult ReadBusSpeed(uint8_t& value);
    TransportResult ReadMemory(uint32_t address, uint8_t* buffer, uint32_t byteCount,
                               MemoryArea area);
    TransportResult WriteMemory(uint32_t address, const uint8_t* buffer, uint32_t byteCount,
                                MemoryArea area);

    UsbTransport& usb() { return usb_; }
    Clock& clock() { return clock_; }

  private:
    TransportResult SendByte(uint16_t request, uint8_t byte);
    TransportResult SendList(std::span<const uint8_t> list);

    UsbTransport& usb_;
    Clock& clock_;
    const ScannerContext& context_;
    // Set when a bank-1 or bank-2 list could not be followed by the return to bank 0: the
    // controller may still have that bank selected, so the next register list selects bank 0
    // first. Device state rather than state of the primitives: it only remembers what the
    // scanner may have been left with.
    std::atomic<bool> bankUnsure_{false};
};

}  // namespace s120
