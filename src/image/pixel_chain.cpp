/*
 * Turns a block of raw scanner lines into output lines in the same buffer and returns their byte
 * count. ProcessBlock runs the stages in a fixed order, each working on the line count and width
 * the one before it left. PixelChainState holds the stages' buffers from one block to the next, so
 * the blocks of a scan must arrive in order with the same state, and a reset belongs between
 * scans.
 */
#include "image/pixel_chain.h"

#include <algorithm>
#include <cstring>

#include "image/apply_gamma.h"
#include "image/crop_lines.h"
#include "image/mirror_and_shift.h"
#include "image/one_bit_conversion.h"

namespace s120 {

namespace {

constexpr uint32_t kAlignDelayRed = 1;
constexpr uint32_t kAlignDelayGreen = 2;
constexpr uint32_t kAlignDelayBlue = 0;

// Capped at 1 because the scaling stage only shrinks: 300 over 600 gives 0.5, 600 over 300 gives
// 1.0. An unknown hardware resolution of 0 also gives 1.0 instead of a division by zero.
double Ratio(uint16_t out, uint16_t hw) {
    if (hw == 0)
        return 1.0;
    const double r = static_cast<double>(out) / static_cast<double>(hw);
    return r > 1.0 ? 1.0 : r;
}

}  // namespace

// The conditions repeat the stage choice in ProcessBlock, so the settings must be those the scan
// ran with; otherwise a stage that did run keeps its old lines.
void PixelChainState::ResetAfterScan(const PixelChainSettings& settings) {
    if (settings.IsColour() && settings.hwXRes >= 1200)
        align.Reset();
    scale.Reset();
    if (settings.IsColour() && settings.hwXRes < 1200)
        registration.Reset();
    if (settings.hwXRes < 1200) {
        shadow.Reset();
    } else {
        mean.Reset();
    }
    shading.Reset();
    scaled.Release();
}

void PixelChainState::ResetAll() {
    shading.Reset();
    align.Reset();
    registration.Reset();
    shadow.Reset();
    mean.Reset();
    scale.Reset();
    scaled.Release();
}

size_t PixelChainState::AllocatedBytes() const {
    return shading.AllocatedBytes() + align.AllocatedBytes() + registration.AllocatedBytes() +
           shadow.AllocatedBytes() + mean.AllocatedBytes() + scale.AllocatedBytes() + scaled.size();
}

uint32_t ProcessBlock(uint8_t* block, size_t capacity, uint32_t lines,
                      const PixelChainSettings& settings, const ShadingTables& shadingTables,
                      const GammaLut& gammaLut, PixelChainState& state) {
    const uint32_t rawLineBytes = settings.RawLineBytes();
    const uint32_t bpp = settings.BytesPerPixel();
    const bool colour = settings.IsColour();
    if (rawLineBytes == 0 || block == nullptr)
        return 0;
    if (capacity < settings.ShiftReach())
        return 0;
    // The mirror step reads past the last line, so that reach is set aside before whole lines are
    // counted. With a capacity of 10048, a reach of 48 and 3000-byte lines, at most 3 lines are
    // processed.
    uint32_t l = static_cast<uint32_t>(
        std::min<size_t>(lines, (capacity - settings.ShiftReach()) / rawLineBytes));
    if (l == 0)
        return 0;

    // The window never reaches past the raw line.
    const uint32_t cropLeft = std::min(settings.cropLeft, settings.hwPixels);
    const uint32_t cropPixels = std::min(settings.cropPixels, settings.hwPixels - cropLeft);

    // Shading pairs table entry k with sample k of the line in delivery order, so it has to run
    // before the mirror moves the samples.
    if (settings.shadingEnable == 1) {
        const uint32_t sampleBytes =
            (settings.hwBitsPerPixel == 48 || settings.hwBitsPerPixel == 16) ? 2 : 1;
        state.shading.Apply(block, l, rawLineBytes, colour, sampleBytes, shadingTables);
    }
    if (settings.hwBitsPerPixel == 48 || settings.hwBitsPerPixel == 16) {
        MirrorAndShiftLines16(block, l, rawLineBytes, colour);
    } else {
        MirrorAndShiftLines(block, l, rawLineBytes, colour);
    }
    CropLines(block, l, rawLineBytes, cropLeft * bpp, cropPixels * bpp);
    uint32_t lineBytes = cropPixels * bpp;
    if (lineBytes == 0)
        return 0;

    const bool highRes = settings.hwXRes >= 1200;
    if (colour && highRes) {
        l = state.align.Run(block, l, cropPixels, settings.hwBitsPerPixel, kAlignDelayRed,
                            kAlignDelayGreen, kAlignDelayBlue);
    }
    if (colour && !highRes) {
        l = state.registration.Run(block, cropPixels, l, settings.hwBitsPerPixel);
    }
    if (!highRes) {
        l = state.shadow.Run(block, cropPixels, l, settings.hwBitsPerPixel);
    } else {
        l = state.mean.Run(block, cropPixels, l, settings.hwBitsPerPixel);
    }
    if (l == 0)
        return 0;

    if (settings.Scales() && settings.outPixels > 0) {
        const uint32_t outLineBytes = settings.outPixels * bpp;
        // Ratio never exceeds 1, so scaling yields no more than l lines and this size is enough.
        // The output needs its own buffer because the scaler still reads the block while it
        // writes.
        const size_t needed = size_t{l} * outLineBytes;
        if (state.scaled.size() < needed)
            state.scaled.Allocate(state.memory, needed);
        // Without its buffer the block passes on at the scanner's resolution.
        if (state.scaled.size() >= needed) {
            l = state.scale.Run(block, cropPixels, l, state.scaled.data(), settings.outPixels,
                                Ratio(settings.outXRes, settings.hwXRes),
                                Ratio(settings.outYRes, settings.hwYRes), settings.hwBitsPerPixel);
            std::memcpy(block, state.scaled.data(), size_t{l} * outLineBytes);
            lineBytes = outLineBytes;
        }
    }
    if (settings.gammaEnable == 1) {
        ApplyGamma(block, l, lineBytes, colour, settings.greyChannel, gammaLut);
    }
    // Packing comes last, since scaling and gamma work on whole samples. 2550 pixels become 318
    // bytes, which leaves out the last 6.
    if (settings.ConvertsToOneBit()) {
        return ConvertToOneBit(block, l, lineBytes, settings.outPixels);
    }
    return l * lineBytes;
}

}  // namespace s120
