// The four motor ramps of a scan: acceleration and deceleration, and the third and fourth
// scan tables, laid out as they go into the motor table slots 2 to 5 of image memory.
#pragma once

#include <array>
#include <cstdint>

#include "model/register_list.h"
#include "model/scan_settings.h"
#include "transport/transport_result.h"

namespace s120 {

inline constexpr size_t kMotorTableEntries = 512;  // one table slot: 512 words
inline constexpr size_t kScanRampTables = 4;
inline constexpr size_t kScanRampBytes = kScanRampTables * kMotorTableEntries * 2;
// Word offset of the scan ramps (table slot 2) within the motor table slot.
inline constexpr uint32_t kScanRampOffset = 0x3400;
// The curves' exponents: accelerations change fast first, decelerations slowly.
inline constexpr float kScanAccelerationExponent = 0.1f;
inline constexpr float kScanDecelerationExponent = 3.0f;

struct ScanRamps {
    std::array<std::array<uint16_t, kMotorTableEntries>, kScanRampTables> tables{};
    uint32_t accelerationSum = 0;
    uint16_t accelerationPad = 0;  // registers 0xAE-0xAF
    TransportResult status = kTransportOk;
};

// Builds the ramps from the motor registers of `scanRegsLow` and the settings' step times,
// and puts the acceleration pad into registers 0xAE-0xAF (and its divider into 0xF6).
ScanRamps BuildScanRamps(const ScanSettings& settings, RegisterList& scanRegsLow);

// The tables as bytes: each entry low byte first, table after table.
std::array<uint8_t, kScanRampBytes> ScanRampBytes(const ScanRamps& ramps);

// Word address of the scan ramps in image memory.
inline constexpr uint32_t ScanRampAddress(uint8_t motorTableSlot) {
    return motorTableSlot * 0x4000u + kScanRampOffset;
}

}  // namespace s120
