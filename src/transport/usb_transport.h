// Scanner discovery and the four transfer kinds. Every transfer opens the found device for
// its own duration, so the reader thread and the caller's thread can transfer at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/usb.h"
#include "transport/transfer_gate.h"
#include "transport/transport_result.h"

namespace s120 {

inline constexpr uint32_t kDeviceCandidates = 127;
inline constexpr uint32_t kBulkPieceBytes = 0xFC00;

// ModelIndex for a product-ID offset from the base product ID; nullopt when not accepted.
std::optional<uint8_t> ModelIndexForProductOffset(int32_t offset);

// The setup packet the still-image class driver builds from a control request block.
SetupPacket ClassDriverSetup(bool in, uint16_t request, uint16_t index, uint16_t length);

class UsbTransport {
  public:
    UsbTransport(UsbBus& bus, UsbIds ids) : bus_(bus), ids_(ids) {}

    // Walks the candidate indices in order; the first accepted device wins.
    bool FindScanner();

    // The gate every transfer passes (none: always open). Set before any transfer, and it
    // outlives the transport.
    void SetGate(const TransferGate* gate) { gate_ = gate; }

    TransportResult USBControlOut(uint16_t request, uint16_t index, uint16_t length,
                                  const uint8_t* data);
    TransportResult USBControlIn(uint16_t request, uint16_t index, uint16_t length,
                                 uint8_t* buffer);
    TransportResult USBBulkIn(uint8_t* buffer, uint32_t length);
    TransportResult USBBulkOut(const uint8_t* buffer, uint32_t length);

    const std::string& DevicePath() const { return devicePath_; }
    // Read without the device lock (GetScannerAbility), also while FindScanner runs.
    uint8_t ModelIndex() const { return modelIndex_.load(std::memory_order_relaxed); }
    // Why the last FindScanner found nothing usable: AccessDenied when a matching device was
    // present but could not be opened.
    OpenError LastDiscoveryError() const { return discoveryError_; }

  private:
    std::unique_ptr<UsbDevice> OpenFound();
    bool GateClosed() const { return gate_ != nullptr && gate_->Closed(); }

    UsbBus& bus_;
    UsbIds ids_;
    std::optional<uint32_t> deviceIndex_;
    std::string devicePath_;
    std::atomic<uint8_t> modelIndex_{0};
    OpenError discoveryError_ = OpenError::None;
    const TransferGate* gate_ = nullptr;
};

}  // namespace s120
