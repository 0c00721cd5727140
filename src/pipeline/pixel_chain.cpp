#include "pipeline/pixel_chain.h"

#include <algorithm>
#include <cstring>

#include "pipeline/apply_gamma.h"
#include "pipeline/mirror_and_shift.h"
#include "pipeline/one_bit_conversion.h"

namespace s120 {

namespace {

constexpr uint32_t kAlignDelayRed = 1;
constexpr uint32_t kAlignDelayGreen = 2;
constexpr uint32_t kAlignDelayBlue = 0;

double Ratio(uint16_t out, uint16_t hw) {
    if (hw == 0)
        return 1.0;
    const double r = static_cast<double>(out) / static_cast<double>(hw);
    return r > 1.0 ? 1.0 : r;
}

// The raw lines of a block the chain processes: those whose channel shift's slack lies inside
// the buffer.
uint32_t ChainLines(uint32_t lines, size_t capacity, const PixelChainSettings& settings) {
    const uint32_t rawLineBytes = settings.RawLineBytes();
    if (rawLineBytes == 0 || capacity < settings.ShiftReach())
        return 0;
    return static_cast<uint32_t>(
        std::min<size_t>(lines, (capacity - settings.ShiftReach()) / rawLineBytes));
}

uint32_t SampleBytes(const PixelChainSettings& settings) {
    return settings.hwBitsPerPixel == 48 || settings.hwBitsPerPixel == 16 ? 2 : 1;
}

}  // namespace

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

void ShadeIntoBlock(const uint8_t* source, size_t sourceBytes, uint8_t* block, size_t capacity,
                    uint32_t lines, const PixelChainSettings& settings,
                    const ShadingTables& shadingTables, PixelChainState& state) {
    if (source == nullptr || block == nullptr)
        return;
    const uint32_t rawLineBytes = settings.RawLineBytes();
    const uint32_t l = ChainLines(lines, capacity, settings);
    const size_t copied = std::min(sourceBytes, capacity);
    size_t shaded = 0;
    if (settings.shadingEnable == 1 && l > 0) {
        const uint32_t shadedLines =
            static_cast<uint32_t>(std::min<size_t>(l, copied / rawLineBytes));
        state.shading.Apply(source, block, shadedLines, rawLineBytes, settings.IsColour(),
                            SampleBytes(settings), shadingTables);
        shaded = size_t{shadedLines} * rawLineBytes;
    }
    // What follows the shaded lines (the next lines, which the shift reads into) as it is.
    if (source != block && copied > shaded)
        std::memcpy(block + shaded, source + shaded, copied - shaded);
}

uint32_t ProcessBlock(uint8_t* block, size_t capacity, uint32_t lines,
                      const PixelChainSettings& settings, const ShadingTables& shadingTables,
                      const GammaLut& gammaLut, PixelChainState& state) {
    ShadeIntoBlock(block, capacity, block, capacity, lines, settings, shadingTables, state);
    return ProcessShadedBlock(block, capacity, lines, settings, gammaLut, state);
}

uint32_t ProcessShadedBlock(uint8_t* block, size_t capacity, uint32_t lines,
                            const PixelChainSettings& settings, const GammaLut& gammaLut,
                            PixelChainState& state) {
    const uint32_t rawLineBytes = settings.RawLineBytes();
    const uint32_t bpp = settings.BytesPerPixel();
    const bool colour = settings.IsColour();
    if (block == nullptr)
        return 0;
    uint32_t l = ChainLines(lines, capacity, settings);
    if (l == 0)
        return 0;

    // The window never reaches past the raw line.
    const uint32_t cropLeft = std::min(settings.cropLeft, settings.hwPixels);
    const uint32_t cropPixels = std::min(settings.cropPixels, settings.hwPixels - cropLeft);
    const uint32_t sampleBytes = SampleBytes(settings);
    if (cropPixels == 0)
        return 0;
    const bool highRes = settings.hwXRes >= 1200;
    const VectorLevel level = state.vectorLevel();

    // The scaling's buffer, for at most the block's lines. Without it the block passes on at
    // the scanner's resolution.
    const uint32_t outLineBytes = settings.outPixels * bpp;
    bool scales = false;
    if (settings.Scales() && settings.outPixels > 0) {
        const size_t needed = size_t{l} * outLineBytes;
        if (state.scaled.size() < needed)
            state.scaled.Allocate(state.memory, needed);
        scales = state.scaled.size() >= needed;
    }
    const bool oneBit = settings.ConvertsToOneBit();
    const bool gamma = settings.gammaEnable == 1;
    const GammaBytes tone(gammaLut);
    // Gamma goes over each finished line while it is in the cache, unless the scaling comes
    // in between (or the one-bit packing, which does it on the way).
    const bool gammaPerLine = gamma && !scales && !oneBit;
    // 16-bit samples go through the tables whole.
    auto gammaLines = [&](uint8_t* lines, uint32_t count, uint32_t bytes) {
        if (sampleBytes == 2) {
            ApplyWideGamma(lines, count, bytes, colour, settings.greyChannel, gammaLut, level);
        } else {
            ApplyGamma(lines, count, bytes, colour, settings.greyChannel, tone, level);
        }
    };

    // Mirror, crop, alignment or registration, smoothing (and gamma) one line after the other,
    // each line in the cache. The mirror writes the window of a line straight into the carried
    // lines of the first stage, and each stage its finished line into those of the next; the
    // last stage's finished line goes to the first block line not yet finished, which lies
    // before the raw lines still to come (and before the memory the shift reads behind the
    // line). A stage without its buffer passes the line on unchanged and so is left out.
    uint32_t lineBytes = cropPixels * bpp;
    if (colour && highRes &&
        !state.align.BeginLines(cropPixels, settings.hwBitsPerPixel, kAlignDelayRed,
                                kAlignDelayGreen, kAlignDelayBlue)) {
        return 0;
    }
    if (colour && !highRes)
        state.registration.BeginLines(cropPixels, settings.hwBitsPerPixel);
    LineFilter& smoothing = highRes ? static_cast<LineFilter&>(state.mean) : state.shadow;
    smoothing.BeginLines(cropPixels, settings.hwBitsPerPixel);
    const uint32_t windowStart = cropLeft * bpp;
    uint32_t produced = 0;
    for (uint32_t i = 0; i < l; ++i) {
        uint8_t* raw = block + size_t{i} * rawLineBytes;
        uint8_t* out = block + size_t{produced} * lineBytes;
        uint8_t* smoothingSlot = smoothing.NextSlot();
        uint8_t* firstOut = smoothingSlot != nullptr ? smoothingSlot : out;
        uint8_t* colourSlot = nullptr;
        if (colour)
            colourSlot = highRes ? state.align.NextSlot() : state.registration.NextSlot();
        uint8_t* window = colourSlot != nullptr ? colourSlot : firstOut;
        if (window == out) {
            // No stage holds lines: the line is mirrored where it stands (out may overlap it).
            MirrorAndShiftLines(raw, 1, rawLineBytes, colour, sampleBytes, level);
            if (out != raw + windowStart)
                std::memmove(out, raw + windowStart, lineBytes);
        } else {
            MirrorAndShiftWindow(raw, rawLineBytes, colour, sampleBytes, windowStart, lineBytes,
                                 window, level);
        }
        if (colourSlot != nullptr) {
            const bool finished = highRes ? state.align.PushWritten(firstOut)
                                          : state.registration.PushWritten(firstOut);
            if (!finished)
                continue;
        }
        if (smoothingSlot != nullptr && !smoothing.PushWritten(out))
            continue;
        if (gammaPerLine)
            gammaLines(out, 1, lineBytes);
        ++produced;
    }
    l = produced;
    if (l == 0)
        return 0;

    if (scales) {
        l = state.scale.RunInPlace(block, cropPixels, l, state.scaled.data(), settings.outPixels,
                                   Ratio(settings.outXRes, settings.hwXRes),
                                   Ratio(settings.outYRes, settings.hwYRes),
                                   settings.hwBitsPerPixel);
        lineBytes = outLineBytes;
    }
    if (oneBit) {
        // The gamma step runs inside the packing, over the samples that are packed.
        return ConvertToOneBit(block, l, lineBytes, settings.outPixels,
                               gamma ? tone.table[GreyGammaChannel(settings.greyChannel)] : nullptr,
                               level);
    }
    if (gamma && !gammaPerLine)
        gammaLines(block, l, lineBytes);
    return l * lineBytes;
}

}  // namespace s120
