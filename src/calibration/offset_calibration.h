// The front end's black offsets: two dark one-line trials at two offset codes, and the code
// that brings each channel's dark level to 8, found by linear interpolation.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "transport/transport_result.h"

namespace s120 {

struct DeviceLink;

inline constexpr std::array<int32_t, 2> kOffsetTrials = {150, 250};
inline constexpr int32_t kDarkTarget = 8;
inline constexpr int32_t kOffsetLimit = 255;

// Mean of each channel's 8-bit samples over `pixels` 3-byte pixels (integer division; 0 for
// no pixels).
std::array<int32_t, 3> ChannelMeans(std::span<const uint8_t> line, uint32_t pixels);

// The offsets from the dark means at the two trial codes. When some channel's level is 0 at
// the low code or does not rise to the high one the trials say nothing: all three become 255.
std::array<int32_t, 3> OffsetsFromTrials(const std::array<int32_t, 3>& low,
                                         const std::array<int32_t, 3>& high);

// Two dark trials at the calibration resolution in scanSettings hwXRes/hwYRes. The outputs are
// 0 unless the trials succeeded. 8 when a buffer cannot be had, else the scans' status.
TransportResult StaticOffsetCalibration(const DeviceLink& device, int32_t& red, int32_t& green,
                                        int32_t& blue);

}  // namespace s120
