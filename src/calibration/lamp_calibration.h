// The lamp's on-time per channel: two lit one-line trials of the white strip at two on-times,
// and the on-time that brings each channel's brightest 50-pixel segment to 120.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

inline constexpr int32_t kWhiteTarget = 120;
inline constexpr uint16_t kPwmLimit = 20000;
inline constexpr uint32_t kSegmentPixels = 50;

// The two trial on-times for a calibration resolution: 300 → 600, 900; 600 → 1200, 1800;
// any other → 2400, 3600.
std::array<int32_t, 2> LampTrialPwms(uint16_t xRes);

// Per channel, the highest mean of a 50-pixel segment of 3-byte pixels; segments start at
// pixel 0, 50, 100, ... while the start is below pixels − 50. 0 when there is none.
std::array<int32_t, 3> SegmentMaxima(std::span<const uint8_t> line, uint32_t pixels);

// The on-time per channel from the white levels at the two trials; 20000 when the level does
// not rise between them or the result falls outside 0 .. 20000.
std::array<uint16_t, 3> PwmsFromTrials(const std::array<int32_t, 2>& trials,
                                       const std::array<int32_t, 3>& low,
                                       const std::array<int32_t, 3>& high);

// LampPWMCalibration's result when neither trial saw light (calibration/lamp_light.h): the
// lamp does not light, and no on-time would bring the strip to the target.
inline constexpr TransportResult kLampDark = kTransportFailed;

// Two lit trials at the calibration resolution in scanSettings hwXRes/hwYRes, with the
// carriage under the white strip. 8 when a buffer cannot be had, kLampDark when the lamp did
// not light, else the scans' status.
TransportResult LampPWMCalibration(const DeviceLink& device, uint16_t& red, uint16_t& green,
                                   uint16_t& blue);

}  // namespace s120
