/*
 * Fills in the SANE parameters of an image, either from the exact format of a page or, where no
 * page exists, from the settings alone.
 */
#include "scan_parameters.h"

namespace s120sane {

SANE_Parameters ParametersOf(const s120client::PageFormat& page) {
    SANE_Parameters parameters{};
    parameters.format = page.channels == 3 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    // All channels travel in a single frame, colour included.
    parameters.last_frame = SANE_TRUE;
    parameters.bytes_per_line = static_cast<SANE_Int>(page.BytesPerLine());
    parameters.pixels_per_line = static_cast<SANE_Int>(page.width);
    parameters.lines = static_cast<SANE_Int>(page.height);
    parameters.depth = page.bitsPerSample;
    return parameters;
}

// Sizes stay 0 here; only format and depth are known.
SANE_Parameters EmptyParameters(const s120client::ScanSettings& settings) {
    SANE_Parameters parameters{};
    parameters.format =
        settings.mode == s120client::ScanMode::Color ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    parameters.last_frame = SANE_TRUE;
    parameters.depth = settings.depth;
    return parameters;
}

}  // namespace s120sane
