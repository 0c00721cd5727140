/*
 * Keeps signatures and sets of 16-bit values in slots of table memory 2. Writes share one helper
 * that reads the slot back and compares, so success means the scanner returned the same bytes. A
 * signature slot acts as a yes/no flag: the full pattern means set, and clearing it writes zeros.
 */
#include "calibration/calibration_store.h"

#include <algorithm>
#include <span>

#include "device/device_link.h"

namespace s120 {

namespace {

constexpr uint32_t kReadBackWaitMs = 5;
constexpr uint32_t kValueBytes = 2 * kStoreValues;

// Writes `bytes` at the slot and reads them back; 9 when the scanner returns something else.
TransportResult WriteChecked(const DeviceLink& device, uint32_t slot,
                             std::span<const uint8_t> bytes) {
    ControllerCommands& commands = device.commands;
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    TransportResult status =
        commands.WriteMemory(StoreSlotAddress(slot), bytes.data(), size, MemoryArea::Table2);
    if (status != kTransportOk)
        return status;
    commands.clock().Sleep(kReadBackWaitMs);
    // Sized for one full slot, so `bytes` must not exceed 96 bytes; the comparison below covers
    // only the part written.
    std::array<uint8_t, kStoreSlotBytes> back{};
    status = commands.ReadMemory(StoreSlotAddress(slot), back.data(), size, MemoryArea::Table2);
    if (status != kTransportOk)
        return status;
    return std::equal(bytes.begin(), bytes.end(), back.begin()) ? kTransportOk : kTransportMismatch;
}

}  // namespace

std::array<uint8_t, kStoreSlotBytes> StoreSignatureBytes() {
    std::array<uint8_t, kStoreSlotBytes> bytes{};
    // Each word is below 48 and fits its low byte, so the high bytes stay zero: word 47 becomes
    // bytes 94 and 95 as 47, 0.
    for (uint32_t word = 0; word < kStoreSlotWords; ++word)
        bytes[2 * word] = static_cast<uint8_t>(word);
    return bytes;
}

TransportResult StoreSignature(const DeviceLink& device, uint32_t slot) {
    return WriteChecked(device, slot, StoreSignatureBytes());
}

TransportResult CheckSignature(const DeviceLink& device, uint32_t slot, bool& present) {
    // Cleared first, so a failed read reports the signature as absent.
    present = false;
    std::array<uint8_t, kStoreSlotBytes> bytes{};
    const TransportResult status = device.commands.ReadMemory(StoreSlotAddress(slot), bytes.data(),
                                                              kStoreSlotBytes, MemoryArea::Table2);
    if (status == kTransportOk)
        present = bytes == StoreSignatureBytes();
    return status;
}

TransportResult ClearSignature(const DeviceLink& device, uint32_t slot) {
    // Zeros can't pass for a signature, whose word 1 is 1.
    const std::array<uint8_t, kStoreSlotBytes> zeros{};
    return WriteChecked(device, slot, zeros);
}

TransportResult StoreValues(const DeviceLink& device, uint32_t slot, const StoreValueSet& values) {
    std::array<uint8_t, kValueBytes> bytes{};
    for (uint32_t k = 0; k < kStoreValues; ++k) {
        // Low byte first: 0x1234 is stored as 0x34, 0x12. The nine values take 18 bytes, and the
        // rest of the slot is not written.
        bytes[2 * k] = static_cast<uint8_t>(values[k]);
        bytes[2 * k + 1] = static_cast<uint8_t>(values[k] >> 8);
    }
    return WriteChecked(device, slot, bytes);
}

TransportResult LoadValues(const DeviceLink& device, uint32_t slot, StoreValueSet& values) {
    std::array<uint8_t, kValueBytes> bytes{};
    const TransportResult status = device.commands.ReadMemory(StoreSlotAddress(slot), bytes.data(),
                                                              kValueBytes, MemoryArea::Table2);
    // Runs after a failed read too, so `values` is overwritten in either case and means something
    // only when the status is 0.
    for (uint32_t k = 0; k < kStoreValues; ++k)
        values[k] = static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    return status;
}

}  // namespace s120
