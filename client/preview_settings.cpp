/*
 * Derives preview settings from a copy of the caller's, replacing resolution, window and depth and
 * keeping the rest.
 */
#include "preview_settings.h"

namespace s120client {

ScanSettings PreviewSettings(const ScanSettings& settings) {
    ScanSettings preview = settings;
    preview.resolution = kPreviewResolution;
    preview.window = ScanWindow{};
    preview.depth = settings.mode == ScanMode::Lineart ? 1 : 8;
    return preview;
}

}  // namespace s120client
