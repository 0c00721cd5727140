/*
 * Turns the user's controls into one 256-entry table per channel. Custom curves are taken as they
 * are; otherwise one computed table fills all three channels. Line art then thresholds whatever
 * tables result, so brightness, contrast and gamma still decide which levels turn white.
 */
#include "tone_curve.h"

#include <algorithm>
#include <cmath>

namespace s120client {

namespace {

ToneTable AdjustedTable(const ToneControls& controls) {
    const int brightness = std::clamp(controls.brightness, -kToneControlLimit, kToneControlLimit);
    const int contrast = std::clamp(controls.contrast, -kToneControlLimit, kToneControlLimit);
    const double gamma = std::clamp(controls.gamma, kMinGamma, kMaxGamma);
    if (brightness == 0 && contrast == 0 && gamma == 1.0)
        return IdentityToneTable();
    // The slope through the middle: (100 + c) / (100 - c), so -100 is flat grey and +100 a step.
    const bool step = contrast == kToneControlLimit;
    // At +100 the divisor would be zero, so the step is handled apart and this slope goes unused.
    // Contrast 50 gives 150 / 50 = 3: level 100 is 0.392, becomes 0.176 and ends as 45.
    const double slope = step ? 0 : (100.0 + contrast) / (100.0 - contrast);
    ToneTable table{};
    for (size_t v = 0; v < table.size(); ++v) {
        double x = std::pow(static_cast<double>(v) / 255.0, 1.0 / gamma);
        x += brightness / 100.0;
        x = step ? (x >= 0.5 ? 1.0 : 0.0) : (x - 0.5) * slope + 0.5;
        table[v] = static_cast<uint8_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0));
    }
    return table;
}

}  // namespace

ToneCurves BuildToneCurves(const ToneControls& controls, ScanMode mode) {
    ToneCurves curves;
    if (controls.custom) {
        curves = *controls.custom;
    } else {
        curves.channel.fill(AdjustedTable(controls));
    }
    // Threshold 0 makes every level white, since no level is below it.
    if (mode == ScanMode::Lineart) {
        const int threshold = std::clamp(controls.threshold, 0, 255);
        for (ToneTable& table : curves.channel) {
            for (uint8_t& level : table)
                level = level >= threshold ? 255 : 0;
        }
    }
    return curves;
}

}  // namespace s120client
