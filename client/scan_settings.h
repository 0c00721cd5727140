// What a face asks to scan: the mode, the bits per sample, the resolution, the area and the
// tone. The defaults are a whole-bed colour scan at 300 dpi and 8 bits.
#pragma once

#include "scan_mode.h"
#include "scan_window.h"
#include "tone_curve.h"

namespace s120client {

// The resolutions the scanner scans at (it reads at 300, 600 or 1200 dpi across and scales to
// the rest).
inline constexpr int kMinResolution = 75;
inline constexpr int kMaxResolution = 1200;

struct ScanSettings {
    ScanMode mode = ScanMode::Color;
    int depth = 8;         // bits per sample: 8 or 16; 1 for line art
    int resolution = 300;  // dpi, kMinResolution..kMaxResolution
    ScanWindow window;
    ToneControls tone;  // the defaults keep the scanner's own tone
};

}  // namespace s120client
