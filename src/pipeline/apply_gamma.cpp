/*
 * Runs finished scan lines through their channels' lookup tables, in place. For 8-bit lines the
 * 16-bit entries are first cut to their high bytes, and one loop, the chosen level's or else the
 * plain one, takes the whole job. 16-bit lines keep full entries and interpolate between them;
 * there the vector loop reports how many samples of a line it did and the scalar loop finishes the
 * line.
 */
#include "pipeline/apply_gamma.h"

#include <cstddef>
#include <cstring>

#include "pipeline/apply_gamma_internal.h"
#include "pipeline/vector_loops.h"
#include "pipeline/wide_samples.h"

namespace s120 {

GammaBytes::GammaBytes(const GammaLut& lut) {
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 256; ++i)
            table[c][i] = static_cast<uint8_t>(lut.table[c][i] >> 8);
    }
    // Compared after the cut to high bytes, so tables that differ only in their low bytes still
    // count as the same.
    sameChannels =
        std::memcmp(table[0], table[1], 256) == 0 && std::memcmp(table[0], table[2], 256) == 0;
}

void ApplyGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                uint8_t greyChannel, const GammaLut& lut, VectorLevel level) {
    ApplyGamma(lines, lineCount, lineBytes, colour, greyChannel, GammaBytes(lut), level);
}

void ApplyGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                uint8_t greyChannel, const GammaBytes& bytes, VectorLevel level) {
    const VectorLoops& loops = LoopsFor(level);
    if (colour) {
        if (loops.gammaColour)
            return loops.gammaColour(lines, lineCount, lineBytes, bytes);
        return ColourLinesBase(lines, lineCount, lineBytes, bytes);
    }
    const uint8_t* table = bytes.table[GreyGammaChannel(greyChannel)];
    // Grey lines lie back to back and share one table, so they go through as a single run; the
    // product is taken in size_t so that it does not wrap at 32 bits.
    const size_t count = size_t{lineCount} * lineBytes;
    if (loops.gammaGrey)
        return loops.gammaGrey(lines, count, table);
    GreyBytesBase(lines, count, table);
}

uint32_t WideGammaLevel(const uint16_t* table, uint32_t sample) {
    const uint32_t i = (sample >> 8) & 0xFF;
    const uint32_t f = sample & 0xFF;
    const uint32_t next = table[i < 255 ? i + 1 : 255];
    // The weights sum to 256, so the sum stays within 32 bits and the result within 16. With
    // entries 18 and 19 at 1000 and 2001, sample 0x1280 has f = 128 and gives 384128 >> 8 = 1500.
    return (uint32_t{table[i]} * (256 - f) + next * f) >> 8;
}

void ApplyWideGamma(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                    uint8_t greyChannel, const GammaLut& lut, VectorLevel level) {
    const GammaWideLoop loop = LoopsFor(level).gammaWide;
    // Colour lines up to their last whole pixel.
    const uint32_t samples = colour ? lineBytes / 2 / 3 * 3 : lineBytes / 2;
    const uint32_t channel = GreyGammaChannel(greyChannel);
    // The vector loop is handed only the first table's address, so the three must follow one
    // another without gaps.
    static_assert(sizeof(lut.table) == 3 * 256 * sizeof(uint16_t));
    for (uint32_t i = 0; i < lineCount; ++i) {
        uint8_t* line = lines + size_t{i} * lineBytes;
        // The vector loop's samples, then the rest here.
        uint32_t k = loop != nullptr ? loop(line, samples, lut.table[0], colour, channel) : 0;
        // k counts from the start of the line, so k % 3 names the right channel wherever the
        // vector loop stopped.
        for (; k < samples; ++k) {
            const uint16_t* table = lut.table[colour ? k % 3 : channel];
            StoreSample(line, k, WideGammaLevel(table, LoadSample(line, k)));
        }
    }
}

}  // namespace s120
