/*
 * Snapshots one scan's parameters from the scanner context by value, so later changes to the
 * context do not reach a record already taken.
 */
#include "pipeline/pixel_chain_settings.h"

#include "model/scanner_context.h"

namespace s120 {

PixelChainSettings PixelChainSettingsFor(const ScannerContext& context) {
    const ScanSettings& scan = context.scanSettings;
    PixelChainSettings s;
    s.hwXRes = scan.hwXRes;
    s.hwYRes = scan.hwYRes;
    s.hwPixels = scan.hwPixels;
    s.hwBitsPerPixel = scan.hwBitsPerPixel;
    s.hwColourMode = scan.hwColourMode;
    s.greyChannel = scan.greyChannel;
    s.shadingEnable = scan.shadingEnable;
    s.gammaEnable = scan.gammaEnable;
    // Copied unchecked, as ProcessShadedBlock clamps the window to the raw line: cropLeft 2500 and
    // cropPixels 100 with hwPixels 2550 leave 50 pixels.
    s.cropLeft = context.cropLeft;
    s.cropPixels = context.cropPixels;
    s.outColourMode = context.outColourMode;
    s.outXRes = context.outXRes;
    s.outYRes = context.outYRes;
    s.outPixels = context.outPixels;
    return s;
}

}  // namespace s120
