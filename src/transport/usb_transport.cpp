/*
 * Finds the scanner among numbered USB candidates and carries out control and bulk transfers on
 * it. FindScanner stores the candidate's index, and each transfer then opens that device afresh
 * and drops it on return, so no open handle is kept between calls. Until a search has succeeded,
 * transfers with an open gate and a non-zero bulk length end in TERR_SCANNER_NOT_FOUND. The gate
 * is asked before the device is opened. Bulk transfers are cut into pieces of at most
 * kBulkPieceBytes, and the two directions treat a short piece differently.
 */
#include "transport/usb_transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace s120 {

namespace {

// Keeps a vanished device apart from other failures, so callers get the same code as when no
// scanner was ever found.
TransportResult FailureOf(const UsbResult& result) {
    return result.status == UsbResult::Status::DeviceGone ? TERR_SCANNER_NOT_FOUND
                                                          : kTransportFailed;
}

}  // namespace

// Offsets 0 to 6 map to themselves, 10 to 7 and 11 to 8, which keeps the indices contiguous.
// Offsets 7 to 9, those above 11 and negative ones are refused. The parameter is signed so that a
// product ID below the base arrives as a negative number.
std::optional<uint8_t> ModelIndexForProductOffset(int32_t offset) {
    if (offset >= 0 && offset <= 6)
        return static_cast<uint8_t>(offset);
    if (offset == 10)
        return 7;
    if (offset == 11)
        return 8;
    return std::nullopt;
}

// The caller's request number travels in the value field, while the request field depends on
// length alone: 0x04 above one byte, 0x0C for one or none.
SetupPacket ClassDriverSetup(bool in, uint16_t request, uint16_t index, uint16_t length) {
    SetupPacket setup{};
    setup.requestType = in ? kRequestTypeVendorIn : kRequestTypeVendorOut;
    setup.request = length > 1 ? 0x04 : 0x0C;
    setup.value = request;
    setup.index = index;
    setup.length = length;
    return setup;
}

bool UsbTransport::FindScanner() {
    // A search that finds nothing forgets the earlier device: its index may name another
    // device by now, which must never receive the scanner's requests.
    deviceIndex_.reset();
    discoveryError_ = OpenError::NoDevice;
    for (uint32_t index = 0; index < kDeviceCandidates; ++index) {
        OpenError error = OpenError::None;
        std::unique_ptr<UsbDevice> device = bus_.Open(index, &error);
        if (!device) {
            // Remember that a device was there but refused us, so a user can be told.
            if (error == OpenError::AccessDenied || error == OpenError::Failed) {
                // Later candidates are still tried. A later refusal overwrites this one, and an
                // accepted device resets it to None.
                discoveryError_ = error;
            }
            continue;
        }
        DeviceDescriptor descriptor{};
        if (!device->ReadDeviceDescriptor(descriptor))
            continue;
        if (descriptor.vendorId != ids_.vendorId)
            continue;
        std::optional<uint8_t> model = ModelIndexForProductOffset(
            static_cast<int32_t>(descriptor.productId) - static_cast<int32_t>(ids_.baseProductId));
        if (!model)
            continue;

        char path[30];
        std::snprintf(path, sizeof path, "\\\\.\\usbscan%u", static_cast<unsigned>(index));
        devicePath_ = path;
        deviceIndex_ = index;
        // Relaxed order is enough because ModelIndex reads this value alone; it tells a concurrent
        // reader nothing about the path or index stored just before.
        modelIndex_.store(*model, std::memory_order_relaxed);
        discoveryError_ = OpenError::None;
        return true;
    }
    return false;
}

std::unique_ptr<UsbDevice> UsbTransport::OpenFound() {
    if (!deviceIndex_)
        return nullptr;
    return bus_.Open(*deviceIndex_);
}

TransportResult UsbTransport::USBControlOut(uint16_t request, uint16_t index, uint16_t length,
                                            const uint8_t* data) {
    if (GateClosed())
        return kTransportFailed;
    // The class driver sends at least four bytes: one byte goes as four copies, two bytes
    // as the pair twice.
    uint8_t widened[4];
    const uint8_t* payload = data;
    if (length == 1 || length == 2) {
        for (int i = 0; i < 4; ++i)
            widened[i] = data[i % length];
        payload = widened;
        // The setup packet must announce the widened size. A single byte 0x5A goes out as 5A 5A 5A
        // 5A with length 4, and so with request 0x04 instead of 0x0C.
        length = 4;
    }
    std::unique_ptr<UsbDevice> device = OpenFound();
    if (!device)
        return TERR_SCANNER_NOT_FOUND;
    // The port takes a writable buffer for both directions; an out transfer only reads it.
    std::vector<uint8_t> bytes(payload, payload + length);
    UsbResult result =
        device->Control(ClassDriverSetup(false, request, index, length), bytes.data());
    if (!result.ok())
        return FailureOf(result);
    return kTransportOk;
}

TransportResult UsbTransport::USBControlIn(uint16_t request, uint16_t index, uint16_t length,
                                           uint8_t* buffer) {
    if (GateClosed())
        return kTransportFailed;
    std::unique_ptr<UsbDevice> device = OpenFound();
    if (!device)
        return TERR_SCANNER_NOT_FOUND;
    UsbResult result = device->Control(ClassDriverSetup(true, request, index, length), buffer);
    if (!result.ok())
        return FailureOf(result);
    // A reply shorter than asked for is a failure even when the transfer itself reported success.
    return result.transferred == length ? kTransportOk : kTransportFailed;
}

TransportResult UsbTransport::USBBulkIn(uint8_t* buffer, uint32_t length) {
    // An empty transfer succeeds even with the gate closed or no scanner found.
    if (length == 0)
        return kTransportOk;
    if (GateClosed())
        return kTransportFailed;
    std::unique_ptr<UsbDevice> device = OpenFound();
    if (!device)
        return TERR_SCANNER_NOT_FOUND;
    TransportResult status = kTransportOk;
    uint32_t remaining = length;
    while (remaining > 0) {
        uint32_t piece = std::min(remaining, kBulkPieceBytes);
        UsbResult result = device->BulkIn(buffer, piece);
        if (!result.ok())
            return FailureOf(result);
        // Without this exit a device that delivers nothing would leave remaining unchanged and the
        // loop would never end.
        if (result.transferred == 0)
            return kTransportFailed;
        // A short piece is a failure, but the rest is still read.
        if (result.transferred < piece)
            status = kTransportFailed;
        // Advancing by what arrived leaves no gap in the buffer. If 100000 bytes are wanted and
        // the first piece of 64512 brings 60000, the next asks for the other 40000; the buffer
        // fills, yet the result stays a failure. The min keeps an excessive count from wrapping
        // remaining below zero.
        uint32_t moved = std::min(result.transferred, piece);
        buffer += moved;
        remaining -= moved;
    }
    return status;
}

TransportResult UsbTransport::USBBulkOut(const uint8_t* buffer, uint32_t length) {
    if (length == 0)
        return kTransportOk;
    if (GateClosed())
        return kTransportFailed;
    std::unique_ptr<UsbDevice> device = OpenFound();
    if (!device)
        return TERR_SCANNER_NOT_FOUND;
    TransportResult status = kTransportOk;
    uint32_t remaining = length;
    while (remaining > 0) {
        uint32_t piece = std::min(remaining, kBulkPieceBytes);
        UsbResult result = device->BulkOut(buffer, piece);
        if (!result.ok())
            return FailureOf(result);
        if (result.transferred < piece)
            status = kTransportFailed;
        // The next piece follows the whole piece, whatever the device took of it.
        buffer += piece;
        // Each round shrinks remaining by the full piece, so even a piece that moved nothing
        // cannot stall the loop.
        remaining -= piece;
    }
    return status;
}

}  // namespace s120
