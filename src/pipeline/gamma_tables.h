// Tone curves: the caller's curve per channel, the sensor's built-in curve per horizontal
// resolution, and the lookup table the gamma step applies, which chains the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace s120 {

// Three tables of 256 16-bit levels (0 red, 1 green, 2 blue); the gamma step keeps the high
// byte.
struct GammaLut {
    uint16_t table[3][256] = {};
};

// The sensor's curve for channel 0..2 at `hwXRes` (1200, 600, anything else as 300): 8-bit
// input to 16-bit output, from nine knots joined by straight segments.
void BuildToneCurve(uint16_t hwXRes, uint32_t channel, uint16_t curve[256]);

// The process-wide gamma state. The caller's curves start all zero, so a scan with gamma on
// and no table set turns every sample into 0.
class GammaTables {
  public:
    static constexpr uint32_t kEntries = 65536;

    GammaTables();

    // Takes a caller table of `count` bytes (byte v: output level for input v) for channel 0
    // (all three), 1 red, 2 green or 3 blue. False, with nothing changed, unless count is 256,
    // the channel is 0..3 and the table is there.
    bool SetGammaTable(const uint8_t* table, uint32_t channel, uint32_t count);

    // Builds toneCurve for `hwXRes`, then gammaLut[c][i] = gammaTable64k[c][toneCurve[c][i]].
    void BuildGammaLut(uint16_t hwXRes);

    const uint16_t* gammaTable64k(uint32_t channel) const {
        return table64k_.data() + size_t{channel} * kEntries;
    }
    const uint16_t* toneCurve(uint32_t channel) const { return toneCurve_[channel]; }
    const GammaLut& gammaLut() const { return lut_; }

  private:
    // SetGammaTable takes no device lock, so callers may set curves from several threads at
    // once, also while a scan builds its lookup table: the curves are written and read under it.
    std::mutex curvesMutex_;
    std::vector<uint16_t> table64k_;  // 3 × 65536, the caller's curves on a 16-bit input scale
    uint16_t toneCurve_[3][256] = {};
    GammaLut lut_;
};

}  // namespace s120
