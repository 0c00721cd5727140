// What the block chain needs to know about one scan, as a plain record.
#pragma once

#include <cstdint>

namespace s120 {

struct ScannerContext;

struct PixelChainSettings {
    // What the scanner runs at.
    uint16_t hwXRes = 0;
    uint16_t hwYRes = 0;
    uint32_t hwPixels = 0;       // pixels per raw line (the whole sensor)
    uint8_t hwBitsPerPixel = 0;  // 24 or 48 colour, 8 or 16 grey
    uint8_t hwColourMode = 0;    // 4 colour, 2 grey
    uint8_t greyChannel = 0;     // 1 red, 2 green, 3 blue
    uint8_t shadingEnable = 0;
    uint8_t gammaEnable = 0;

    // The window in raw pixels.
    uint32_t cropLeft = 0;
    uint32_t cropPixels = 0;

    // What the caller receives.
    uint8_t outColourMode = 0;  // 0 one-bit, 2 grey, 4 colour
    uint16_t outXRes = 0;
    uint16_t outYRes = 0;
    uint32_t outPixels = 0;

    uint32_t BytesPerPixel() const { return hwBitsPerPixel / 8 > 0 ? hwBitsPerPixel / 8 : 1; }
    uint32_t RawLineBytes() const { return hwPixels * hwBitsPerPixel / 8; }
    bool IsColour() const { return hwColourMode == 4; }
    bool Scales() const { return outXRes != hwXRes || outYRes != hwYRes; }
    bool ConvertsToOneBit() const { return outColourMode < 2 && hwColourMode == 2; }
    // Bytes past the end of a block's last raw line that the channel shift reads: 16 pixels.
    uint32_t ShiftReach() const {
        const uint32_t sampleBytes = (hwBitsPerPixel == 48 || hwBitsPerPixel == 16) ? 2 : 1;
        return (IsColour() ? 48 : 16) * sampleBytes;
    }
};

// The record for the scan described by the context's `scanSettings` and output fields.
PixelChainSettings PixelChainSettingsFor(const ScannerContext& context);

}  // namespace s120
