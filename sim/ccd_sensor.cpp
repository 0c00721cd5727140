/*
 * Turns a line exposure into raw sample bytes. The constructor works out a dark level and a gain
 * for each cell and channel, since these stay fixed for the scan. For each line, Expose fills a
 * channel's row with reflectance, Render applies gain, dark level and noise, and the result is
 * packed in the sensor's readout order. The row buffers are reused from line to line, so one
 * object renders one line at a time.
 */
#include "sim/ccd_sensor.h"

#include <algorithm>
#include <cmath>

#include "sim/bed_geometry.h"
#include "sim/front_end.h"

namespace s120::sim {
namespace {

constexpr float kCountsPerLevel = 256.0f;
// Row offsets from the carriage position, in units: red, green, blue.
constexpr double kRowOffset[3] = {0.0, -4.0, +4.0};
constexpr double kMinimumRowHeight = 4.0;  // 1/1200 inch

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A number in [-1, 1) that depends only on the arguments.
float Uniform(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    // Each argument is mixed in before the next one is added, so swapping two arguments gives a
    // different number.
    const uint64_t h = Mix(Mix(Mix(Mix(a) ^ b) ^ c) ^ d);
    return static_cast<float>(static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0);
}

}  // namespace

// Makes normal numbers in pairs by the Box-Muller method, which is why the loop advances by two
// and needs an even table size.
NoiseTable::NoiseTable(uint64_t seed) : values_(kSize) {
    uint64_t state = Mix(seed ^ 0x6E6F697365ull);
    for (uint32_t i = 0; i < kSize; i += 2) {
        state = Mix(state);
        // The added 1 keeps u1 above zero, where the logarithm would be infinite.
        const double u1 = (static_cast<double>(state >> 11) + 1.0) * 0x1.0p-53;
        state = Mix(state);
        const double u2 = static_cast<double>(state >> 11) * 0x1.0p-53;
        const double r = std::sqrt(-2.0 * std::log(u1));
        values_[i] = static_cast<float>(r * std::cos(2 * 3.14159265358979323846 * u2));
        values_[i + 1] = static_cast<float>(r * std::sin(2 * 3.14159265358979323846 * u2));
    }
}

// Keeps references to the bed and the noise table, so both must outlive this object.
SensorLines::SensorLines(const SensorSettings& settings, const BedScene& bed,
                         const NoiseTable& noise, SensorModel model)
    : settings_(settings), bed_(bed), noise_(noise), model_(model) {
    const ScanSetup& setup = settings_.setup;
    // The 16 extra cells lie before firstPixel: cell 16 is firstPixel itself, and cell 0 is 16
    // pixels to its left. Red and blue read from cell 0 up, green from cell 16 up.
    cells_ = setup.pixels + 16;
    const double halfWidth = kGlassWidthInches / 2;
    const float dark = model_.darkCurrentPer10000 * static_cast<float>(setup.exposure) / 10000.0f;
    const float binning = 1200.0f / static_cast<float>(setup.modeDpi);
    for (int c = 0; c < 3; ++c) {
        dark_[c].resize(cells_);
        gain_[c].resize(cells_);
        seen_[c].resize(cells_);
        const float light =
            model_.sensitivity[c] * binning * static_cast<float>(settings_.lamp.onClocks[c]);
        const float level =
            model_.blackLevel[c] + dark +
            AnalogFrontEnd::kLevelsPerCode * static_cast<float>(settings_.offsets[c]);
        for (uint32_t j = 0; j < cells_; ++j) {
            const int64_t pixel = int64_t{setup.firstPixel} - 16 + j;
            // Keyed by the pixel's place on the bed rather than by cell, so a pixel keeps its
            // variations when the scan window moves. A negative pixel wraps to a large key, which
            // still identifies it.
            const uint64_t key = static_cast<uint64_t>(pixel);
            const float darkVariation =
                model_.darkVariation * Uniform(settings_.seed, setup.modeDpi, 2 * c, key);
            const float gainVariation =
                model_.gainVariation * Uniform(settings_.seed, setup.modeDpi, 2 * c + 1, key);
            const double x = (static_cast<double>(pixel) + 0.5) / setup.xDpi;
            const double u = (x - halfWidth) / halfWidth;
            // At the edges of the glass u² is 1 and the factor 0.72 with the default model; the
            // floor of 0.2 keeps it positive for cells far outside.
            const float fall = static_cast<float>(std::max(0.2, 1.0 - model_.fallOff * u * u));
            // May be negative: red at an exposure of 10000 clocks with offset code 0 gives (-5 +
            // 1.5) × 256 = -896 counts before variation. Clipping waits until signal and noise are
            // added.
            dark_[c][j] = (level + darkVariation) * kCountsPerLevel;
            gain_[c][j] = light * (1.0f + gainVariation) * fall;
        }
    }
    grey_.resize(cells_);
}

void SensorLines::Expose(const LineExposure& exposure, int channel) {
    double from = std::min(exposure.fromUnits, exposure.toUnits) + kRowOffset[channel];
    double to = std::max(exposure.fromUnits, exposure.toUnits) + kRowOffset[channel];
    // A slow or resting carriage still sees a full row height, widened about the middle: at rest
    // on unit 800, red covers 798 to 802. Sorting the ends beforehand makes the direction of
    // travel irrelevant.
    if (to - from < kMinimumRowHeight) {
        const double middle = (from + to) / 2;
        from = middle - kMinimumRowHeight / 2;
        to = middle + kMinimumRowHeight / 2;
    }
    const ScanSetup& setup = settings_.setup;
    CellRow row;
    row.y0 = UnitsToInches(from);
    row.y1 = UnitsToInches(to);
    row.dx = 1.0 / setup.xDpi;
    row.x0 = (static_cast<double>(setup.firstPixel) - 16) * row.dx;
    row.count = static_cast<int>(cells_);
    bed_.Render(channel, row, seen_[channel].data());
}

void SensorLines::Render(const LineExposure& exposure, uint8_t* out) {
    const ScanSetup& setup = settings_.setup;
    const bool grey = !setup.colour || setup.bits == 1;
    for (int c = 0; c < 3; ++c) {
        // In grey, a channel whose lamp colour is off adds nothing to the sum, so its scene is not
        // rendered. Colour output needs all three rows in any case.
        if (!grey || settings_.lamp.onClocks[c] > 0) {
            Expose(exposure, c);
        }
    }
    // Each channel of each line takes its noise from the table along its own stride.
    const float noiseScale = settings_.noise * kCountsPerLevel;
    const float* table = noise_.data();
    uint32_t start[3], stride[3];
    for (int c = 0; c < 3; ++c) {
        // The line is shifted by two bits to leave room for the channel number, so no two channels
        // of a line share a hash input. The same seed, scan and line always repeat the same noise.
        const uint64_t h = Mix(Mix(settings_.seed ^ (settings_.scanNumber << 32)) ^
                               (exposure.line << 2 | static_cast<uint64_t>(c)));
        start[c] = static_cast<uint32_t>(h);
        // An odd stride visits all 65536 entries of the power-of-two table before it repeats one.
        stride[c] = static_cast<uint32_t>(h >> 32) | 1u;
    }
    // sample = dark + signal + noise, over the cells of one channel (grey: of the sum).
    const float readNoise = model_.readNoise * noiseScale;
    // The signal is in counts, so the count scale is divided out again. At noise 1, a signal of
    // 51200 counts has a deviation of 76.8 + 192 = 268.8 counts, about one level.
    const float signalNoise = model_.signalNoise * noiseScale / kCountsPerLevel;
    // `signal` and `out` may be the same row, as both callers pass it: each cell is read before it
    // is overwritten.
    const auto finish = [&](int c, const float* dark, const float* signal, float* out) {
        if (noiseScale == 0) {
            for (uint32_t j = 0; j < cells_; ++j) {
                out[j] = dark[j] + signal[j];
            }
            return;
        }
        uint32_t at = start[c];
        for (uint32_t j = 0; j < cells_; ++j, at += stride[c]) {
            const float sigma = readNoise + signalNoise * signal[j];
            out[j] = dark[j] + signal[j] + table[at & (NoiseTable::kSize - 1)] * sigma;
        }
    };

    if (grey) {
        std::fill(grey_.begin(), grey_.end(), 0.0f);
        for (int c = 0; c < 3; ++c) {
            if (settings_.lamp.onClocks[c] > 0) {
                for (uint32_t j = 0; j < cells_; ++j) {
                    grey_[j] += gain_[c][j] * seen_[c][j];
                }
            }
        }
        finish(1, dark_[1].data(), grey_.data(), grey_.data());
    } else {
        for (int c = 0; c < 3; ++c) {
            float* row = seen_[c].data();
            const float* gain = gain_[c].data();
            for (uint32_t j = 0; j < cells_; ++j) {
                // From here the row holds counts instead of reflectance, so Expose must refill it
                // before the next line.
                row[j] *= gain[j];
            }
            finish(c, dark_[c].data(), row, row);
        }
    }

    const uint32_t n = setup.pixels;
    const auto counts = [](float v) {
        return static_cast<uint16_t>(std::clamp(v + 0.5f, 0.0f, 65535.0f));
    };
    if (setup.bits == 1) {
        // Bits are only ever set below, so the line must start cleared. Sample 10 goes to byte 1,
        // mask 0x20.
        std::fill(out, out + setup.lineBytes, uint8_t{0});
        for (uint32_t q = 0; q < n; ++q) {
            if ((counts(grey_[n - 1 - q]) >> 8) < 128) {
                out[q / 8] |= static_cast<uint8_t>(0x80 >> (q % 8));
            }
        }
        return;
    }
    const bool wide = setup.bits == 16;
    if (grey) {
        for (uint32_t q = 0; q < n; ++q) {
            const uint16_t v = counts(grey_[n - 1 - q]);
            if (wide) {
                out[2 * q] = static_cast<uint8_t>(v);
                out[2 * q + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                out[q] = static_cast<uint8_t>(v >> 8);
            }
        }
        return;
    }
    // Red and blue run backwards from cell n - 1 while green runs forwards from cell 16. With n =
    // 100, pixel 0 takes red and blue from cell 99 and green from cell 16; pixel 99 takes them
    // from cells 0 and 115, the last one.
    const float* red = seen_[0].data() + n - 1;
    const float* green = seen_[1].data() + 16;
    const float* blue = seen_[2].data() + n - 1;
    if (wide) {
        for (uint32_t q = 0; q < n; ++q) {
            // Widening q before negating it matters: as a 32-bit unsigned value, -q would wrap to
            // a large positive index.
            const uint16_t rgb[3] = {counts(red[-int64_t{q}]), counts(green[q]),
                                     counts(blue[-int64_t{q}])};
            for (int c = 0; c < 3; ++c) {
                out[6 * q + 2 * c] = static_cast<uint8_t>(rgb[c]);
                out[6 * q + 2 * c + 1] = static_cast<uint8_t>(rgb[c] >> 8);
            }
        }
    } else {
        for (uint32_t q = 0; q < n; ++q) {
            out[3 * q] = static_cast<uint8_t>(counts(red[-int64_t{q}]) >> 8);
            out[3 * q + 1] = static_cast<uint8_t>(counts(green[q]) >> 8);
            out[3 * q + 2] = static_cast<uint8_t>(counts(blue[-int64_t{q}]) >> 8);
        }
    }
}

}  // namespace s120::sim
