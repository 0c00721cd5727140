/*
 * Builds the gamma step's 256-entry tables by chaining two curves: a built-in tone curve chosen by
 * resolution and channel, then the table supplied by the caller. SetGammaTable only stores the
 * caller's table, spread over the 16-bit range; BuildGammaLut combines the two. A table set after
 * BuildGammaLut therefore has no effect on the lookup until that is called again.
 */
#include "pipeline/gamma_tables.h"

#include <algorithm>

namespace s120 {

namespace {

constexpr int kKnots = 9;

// Output levels of the knots, on an 8-bit scale; the same for every curve.
constexpr double kKnotY[kKnots] = {4, 6, 8.1, 16.1, 32.2, 64.3, 128.3, 215.4, 255.999};

// Input levels of the seven inner knots, per resolution class and channel; the outer knots
// are 0 and 255.999.
constexpr double kKnotX1200[3][7] = {{3.7, 6.08, 11.57, 22.26, 46.08, 98.82, 183.99},
                                     {3.85, 6.21, 11.94, 23.39, 47.3, 100.84, 185.52},
                                     {4.02, 6.51, 12.27, 23.88, 48.74, 103.1, 188.34}};
constexpr double kKnotX600[3][7] = {{3.51, 5.52, 10.98, 22.11, 46.64, 98.83, 184.32},
                                    {3.6, 5.59, 11.33, 22.78, 47.28, 100.91, 186},
                                    {3.75, 5.87, 11.66, 23.25, 48.63, 103.03, 188.55}};
constexpr double kKnotX300[3][7] = {{4.06, 6.25, 11.92, 23.06, 47.22, 100.52, 186.62},
                                    {4, 6.15, 12, 23.5, 48.14, 102.2, 187.56},
                                    {4.41, 6.57, 12.44, 24.02, 49.51, 104.33, 190.01}};

}  // namespace

// Joins the knots by straight lines. The channel must be 0 to 2, as it indexes the knot rows
// unchecked; a resolution other than 1200 or 600 takes the 300 knots.
void BuildToneCurve(uint16_t hwXRes, uint32_t channel, uint16_t curve[256]) {
    const double(*inner)[7] = hwXRes == 1200 ? kKnotX1200 : hwXRes == 600 ? kKnotX600 : kKnotX300;
    double x[kKnots];
    x[0] = 0.0;
    std::copy(inner[channel], inner[channel] + 7, x + 1);
    x[kKnots - 1] = 255.999;
    for (int s = 0; s + 1 < kKnots; ++s) {
        const int x0 = static_cast<int>(x[s]);
        const int x1 = static_cast<int>(x[s + 1]);
        const double slope =
            x[s + 1] > x[s] ? (kKnotY[s + 1] - kKnotY[s]) * 256 / (x[s + 1] - x[s]) : 0.0;
        // Neighbouring segments share an index, so no entry is left unwritten and the later
        // segment wins. At 1200, channel 0, the first segment gives entry 3 the value 1439, then
        // the second starts there and overwrites it with 6 * 256 = 1536.
        for (int i = x0; i <= x1 && i < 256; ++i) {
            double v = (i - x0) * slope + kKnotY[s] * 256;
            // Capped before the cast, since converting a double outside the range of uint16_t is
            // undefined.
            if (v > 65535)
                v = 65535;
            curve[i] = static_cast<uint16_t>(v);
        }
    }
}

GammaTables::GammaTables() : table64k_(size_t{3} * kEntries, 0) {}

bool GammaTables::SetGammaTable(const uint8_t* table, uint32_t channel, uint32_t count) {
    channel &= 0xFF;
    count &= 0xFFFF;
    // A rejected call leaves the stored tables as they were. Channel 0 means all three, 1 to 3 a
    // single one.
    if (count != 256 || channel > 3 || table == nullptr)
        return false;
    const uint32_t target = channel == 0 ? 0 : channel - 1;
    std::lock_guard<std::mutex> lock(curvesMutex_);
    uint16_t* t = table64k_.data() + size_t{target} * kEntries;
    // Each byte fills 256 neighbouring entries: table[18] = 40 puts 10240 in entries 4608 to 4863.
    for (uint32_t i = 0; i < kEntries; ++i)
        t[i] = static_cast<uint16_t>(table[i / 256] * 256);
    if (channel == 0) {
        std::copy(t, t + kEntries, t + kEntries);
        std::copy(t, t + kEntries, t + 2 * kEntries);
    }
    return true;
}

void GammaTables::BuildGammaLut(uint16_t hwXRes) {
    for (uint32_t c = 0; c < 3; ++c)
        BuildToneCurve(hwXRes, c, toneCurve_[c]);
    // SetGammaTable takes the same lock, so the lookup is not built from a half-written table.
    std::lock_guard<std::mutex> lock(curvesMutex_);
    for (uint32_t c = 0; c < 3; ++c) {
        // The tone curve's level is the index into the caller's table: a level of 1536 reads the
        // entry that came from its byte 6.
        const uint16_t* caller = gammaTable64k(c);
        for (uint32_t i = 0; i < 256; ++i)
            lut_.table[c][i] = caller[toneCurve_[c][i]];
    }
}

}  // namespace s120
