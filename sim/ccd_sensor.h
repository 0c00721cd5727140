// The sensor and the converter: how a line of the scene becomes a raw line of samples.
//
// The sensor has three colour rows. The red row looks at the carriage position, the blue row
// 1/1200 inch ahead of it (farther from home) and the green row 1/1200 inch behind it, so at
// 1200 lines per inch a feature reaches blue one line before red and green one line after.
// A row integrates what passes under it during the line period (at least 1/1200 inch of
// height); a pixel integrates its width, 1/xDpi inch, of the scene.
//
// Signal of a sample, in 16-bit counts (256 counts are one 8-bit level):
//   dark   = (channel black level + dark current × exposure + pixel's dark variation
//            + 0.1 × front-end offset code) × 256
//   signal = sensitivity × (1200 / mode dpi) × lamp on-time × reflectance × pixel's gain
//            × fall-off
//   sample = dark + signal + noise, clipped to 0..65535
// with black levels -5, -4, -6 levels (red, green, blue: below zero, so an offset is needed
// to see black), dark current 1.5 levels per 10000 clocks of exposure, dark variation ±0.5
// level, sensitivity 10.0, 11.0 and 9.3 counts per clock of on-time in the 1200-dpi mode
// (pixels of the coarser modes gather 2 or 4 times the light), gain variation ±3 %, fall-off
// 1 − 0.28 u² across the glass (u from -1 at its left edge to +1 at its right), noise of
// 0.3 level plus 0.375 % of the signal (standard deviation, times DeviceModelOptions::noise).
// The pixel variations depend on the seed and the sensor mode only, the noise also on the
// scan and the line.
//
// The raw line (ScanSetup::pixels samples from document pixel s = firstPixel, N = pixels):
//   colour  pixel q: red and blue of document pixel s + N − 17 − q (those two rows are read
//           out from the far end, 16 pixels late), green of document pixel s + q; three
//           samples R, G, B per pixel
//   grey    sample q: document pixel s + N − 17 − q, the sum of the three rows (each lit by
//           its own colour of the lamp), through the green channel's dark level and offset
//   16-bit samples little-endian; 8-bit samples the high byte; one bit per pixel: 1 where
//   the grey 8-bit value is below 128, first pixel in the most significant bit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/bed_scene.h"
#include "sim/lamp.h"
#include "sim/scan_engine.h"

namespace s120::sim {

struct SensorModel {
    std::array<float, 3> blackLevel{-5.0f, -4.0f, -6.0f};  // 8-bit levels
    float darkCurrentPer10000 = 1.5f;                      // levels per 10000 clocks
    float darkVariation = 0.5f;                            // levels, ±
    std::array<float, 3> sensitivity{10.0f, 11.0f, 9.3f};  // counts per clock, 1200-dpi mode
    float gainVariation = 0.03f;                           // ±
    float fallOff = 0.28f;
    float readNoise = 0.3f;        // levels
    float signalNoise = 0.00375f;  // per level of signal
};

// Unit Gaussian numbers, made once from a seed.
class NoiseTable {
  public:
    static constexpr uint32_t kSize = 1u << 16;
    explicit NoiseTable(uint64_t seed);
    const float* data() const { return values_.data(); }

  private:
    std::vector<float> values_;
};

struct SensorSettings {
    ScanSetup setup;
    LampState lamp;
    std::array<int, 3> offsets{};  // front-end offset codes
    uint64_t seed = 1;
    float noise = 1.0f;
    uint64_t scanNumber = 0;
};

class SensorLines final : public LineSource {
  public:
    SensorLines(const SensorSettings& settings, const BedScene& bed, const NoiseTable& noise,
                SensorModel model = {});
    void Render(const LineExposure& exposure, uint8_t* out) override;

  private:
    void Expose(const LineExposure& exposure, int channel);

    SensorSettings settings_;
    const BedScene& bed_;
    const NoiseTable& noise_;
    SensorModel model_;
    uint32_t cells_ = 0;                      // pixels + 16
    std::array<std::vector<float>, 3> dark_;  // counts per cell
    std::array<std::vector<float>, 3> gain_;  // counts per unit of reflectance per cell
    std::array<std::vector<float>, 3> seen_;  // reflectance, then counts, of the line
    std::vector<float> grey_;
};

}  // namespace s120::sim
