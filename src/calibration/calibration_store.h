// The calibration store: sixteen 96-byte slots at the start of table memory 2 that keep
// signatures, the front-end offsets and the lamp on-times while the scanner keeps power.
#pragma once

#include <array>
#include <cstdint>

#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

inline constexpr uint32_t kStoreSlots = 16;
inline constexpr uint32_t kStoreSlotWords = 48;
inline constexpr uint32_t kStoreSlotBytes = 2 * kStoreSlotWords;
inline constexpr uint32_t kStoreValues = 9;

// Slots the driver uses.
inline constexpr uint32_t kSlotPresence = 0;
inline constexpr uint32_t kSlotOffsetsUsable = 1;
inline constexpr uint32_t kSlotCalibrated = 2;
inline constexpr uint32_t kSlotLampReady = 3;
inline constexpr uint32_t kSlotOffsets = 8;
inline constexpr uint32_t kSlotLampPwm = 12;
inline constexpr uint32_t kSlotLampPwmComplement = 13;

using StoreValueSet = std::array<uint16_t, kStoreValues>;

// The signature: the words 0, 1, ..., 47, little-endian.
std::array<uint8_t, kStoreSlotBytes> StoreSignatureBytes();
// Word address of a slot in table memory 2.
inline uint32_t StoreSlotAddress(uint32_t slot) {
    return slot * kStoreSlotWords;
}

TransportResult StoreSignature(const DeviceLink& device, uint32_t slot);
TransportResult CheckSignature(const DeviceLink& device, uint32_t slot, bool& present);
TransportResult ClearSignature(const DeviceLink& device, uint32_t slot);
TransportResult StoreValues(const DeviceLink& device, uint32_t slot, const StoreValueSet& values);
TransportResult LoadValues(const DeviceLink& device, uint32_t slot, StoreValueSet& values);

}  // namespace s120
