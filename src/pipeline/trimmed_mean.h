// Reduction of the shading reference scans: one robust level per sample position, the mean
// of each column's values without its lowest and highest thirds.
#pragma once

#include <cstdint>

namespace s120 {

// The mean of the n values (n taken modulo 256) without the n / 3 smallest and the n / 3
// largest; reorders the values (the dropped ones end up at the front). 0 for n = 0.
uint16_t TrimmedMean(uint16_t* values, uint32_t n);

// destination[k] = TrimmedMean of source[k + line × samplesPerLine] over the lines.
void ColumnTrimmedMeans(uint16_t* destination, const uint16_t* source, uint32_t lines,
                        uint32_t samplesPerLine);

}  // namespace s120
