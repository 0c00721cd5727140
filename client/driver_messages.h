// What a driver status means for the user, by the step that reported it, and the outcome
// status that goes with it.
#pragma once

#include <cstdint>

#include "outcome.h"

namespace s120client {

enum class DriverStep { Open, PowerOn, Request, Start, Read, Stop, LampOn, LampOff, PowerSave };

// The driver's status byte as GetScannerStatus reports it (the low byte of the code).
inline constexpr uint8_t kStatusShadingFailed = 7;
inline constexpr uint8_t kStatusStartTransferFailed = 8;
inline constexpr uint8_t kStatusNoScanner = 129;
inline constexpr uint8_t kStatusBadParameters = 151;
inline constexpr uint8_t kStatusNoScanMemory = 152;
inline constexpr uint8_t kStatusLampTransferFailed = 154;
inline constexpr uint8_t kStatusBlockMissing = 157;
inline constexpr uint8_t kStatusStopFailed = 158;
inline constexpr uint8_t kStatusBusy = 162;
inline constexpr uint8_t kStatusDeviceFailed = 174;
inline constexpr uint8_t kStatusPositioningFailed = 177;
inline constexpr uint8_t kStatusReaderNotStarted = 250;
inline constexpr uint8_t kStatusLampOnFailed = 2007 & 0xFF;

Outcome DriverFailure(DriverStep step, uint8_t status);

}  // namespace s120client
