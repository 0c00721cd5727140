// Whether the lamp lit the white strip, from the two measurements that look at it: the lamp
// calibration's trials at two on-times, and the shading phase's white reference. A lamp that
// never lights leaves the strip at the black level the front-end offsets were calibrated to
// (level 8 of 255), in both trials alike and in the white reference as in the dark one; a
// working lamp lifts it a hundred levels and more.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace s120 {

// What noise and the offsets' rounding can put on the black level, in 8-bit levels.
inline constexpr int32_t kBlackMarginLevels = 4;
// What noise alone can move the brightest 50-pixel segment mean between two trials.
inline constexpr int32_t kTrialNoiseLevels = 2;
// How far the white reference must rise above black somewhere on the line, in 16-bit
// counts: 16 of the 8-bit levels.
inline constexpr uint32_t kWhiteRiseCounts = 16u << 8;

// True when the trials saw light: some channel's brightest segment stood above the black
// level `black` (with its margin) in the brighter trial, or rose by more than noise from the
// dimmer trial to it.
bool TrialsSawLight(const std::array<int32_t, 3>& dimmer, const std::array<int32_t, 3>& brighter,
                    int32_t black);

// True when the brightest sample of the white reference lies kWhiteRiseCounts or more above
// black: the brightest sample of the dark reference, or `black` (8-bit) when that is lower.
// Both references are tables of 16-bit little-endian samples; taking maxima leaves out
// entries a reference did not fill.
bool WhiteReferenceSawLight(std::span<const uint8_t> darkTable, std::span<const uint8_t> whiteTable,
                            int32_t black);

}  // namespace s120
