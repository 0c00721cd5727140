// The calibration part of the power-on sequence: the fixed carriage moves, the front-end
// offsets at the three calibration resolutions and the lamp on-times with their store.
#pragma once

#include <cstdint>

#include "calibration/calibration_store.h"
#include "device/carriage_moves.h"
#include "device/homing.h"
#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

inline constexpr uint16_t kCalibrationResolutions[3] = {300, 600, 1200};

// The fixed moves: the long park toward home, the short move from the home sensor onto the
// white strip, and the two homing moves at the end.
inline constexpr CarriageMove kParkMove{false, 4800, 1060, 200, 100, 12000, 1, true};
inline constexpr CarriageMove kToWhiteStripMove{true, 4800, 1060, 70, 30, 10, 1, true};
inline constexpr CarriageMove kFastHomingMove{false, 4800, 530, 200, 180, 9000, 1, true};
inline constexpr CarriageMove kSlowHomingMove{false, 4800, 1060, 200, 180, 9000, 1, true};
inline constexpr uint32_t kSeekPeriod = 4800;
inline constexpr uint32_t kFinalSeekPeriod = 2400;

// The store's word order: offset ch × 3 + res as 16-bit two's complement, and back.
StoreValueSet OffsetStoreValues(const int32_t (&offsets)[3][3]);
void OffsetsFromStore(const StoreValueSet& values, int32_t (&offsets)[3][3]);
// The lamp values res × 3 + ch, and their one's complements.
StoreValueSet LampStoreValues(const uint16_t (&pwm)[3][3]);
StoreValueSet Complements(const StoreValueSet& values);
// Slots 12 and 13 hold a valid set only when every word of 13 is the complement of 12's.
bool AreComplements(const StoreValueSet& values, const StoreValueSet& complements);

// StaticOffsetCalibration at 300, 600 and 1200 dpi into AfeOffsets; stops at the first failure.
TransportResult CalibrateOffsets(const DeviceLink& device);

// The lamp part: the stored values when slots 12 and 13 are a valid pair, else the
// calibration on the white strip at the three resolutions and its store. Each step runs only
// while `status` is 0.
void CalibrateLamp(const DeviceLink& device, TransportResult& status);

// Sleeps 10 ms, then the move if `status` is 0.
void MoveStep(const DeviceLink& device, TransportResult& status, const CarriageMove& move);
// The same for a homing move (device/homing.h): kHomeNotReached when the carriage never met
// the home sensor.
void HomeStep(const DeviceLink& device, TransportResult& status, const CarriageMove& move,
              MoveReport* report = nullptr);
void SeekStep(const DeviceLink& device, TransportResult& status, uint32_t period);

}  // namespace s120
