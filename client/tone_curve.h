// The tone controls a face offers — brightness, contrast, gamma, a line-art threshold, or curves
// of the user's own — and the 256-entry tables they become. The driver applies the tables after
// the scanner's own tone curve (SetGammaTable): entry v is the output level for the scanner's
// level v, so every control works on what the scanner would deliver untouched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "scan_mode.h"

namespace s120client {

using ToneTable = std::array<uint8_t, 256>;

constexpr ToneTable IdentityToneTable() {
    ToneTable table{};
    for (size_t v = 0; v < table.size(); ++v)
        table[v] = static_cast<uint8_t>(v);
    return table;
}

// Per channel: red, green, blue; the identity unless set. Grey and line-art scans use the green
// table.
struct ToneCurves {
    std::array<ToneTable, 3> channel{IdentityToneTable(), IdentityToneTable(), IdentityToneTable()};
    bool SameForAll() const { return channel[0] == channel[1] && channel[1] == channel[2]; }
    bool operator==(const ToneCurves&) const = default;
};

inline constexpr int kToneControlLimit = 100;  // brightness and contrast run -100..100
inline constexpr double kMinGamma = 0.1;
inline constexpr double kMaxGamma = 10.0;

struct ToneControls {
    // Shifts every level by brightness / 100 of the full scale.
    int brightness = 0;
    // Steepens (above 0) or flattens (below 0) the curve around the middle level; 100 is a
    // step at the middle.
    int contrast = 0;
    // Output = input^(1/gamma) on the 0..1 scale: above 1 lightens the mid-tones.
    double gamma = 1.0;
    // Line art: levels at or above the threshold become white, the rest black.
    int threshold = 128;
    // Curves of the user's own replace brightness, contrast and gamma.
    std::optional<ToneCurves> custom;

    bool operator==(const ToneControls&) const = default;
};

// The tables for a scan in `mode`. Out-of-range controls are clamped to their ranges. With the
// default controls every table is the identity, which keeps the scanner's own tone.
ToneCurves BuildToneCurves(const ToneControls& controls, ScanMode mode);

}  // namespace s120client
