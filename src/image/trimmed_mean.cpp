/*
 * Averages the middle part of a set of samples so that outliers at either end don't shift the
 * result. The column version gathers each pixel's samples from the lines into a work array first,
 * because the averaging reorders its input.
 */
#include "image/trimmed_mean.h"

#include <cstddef>
#include <utility>

namespace s120 {

uint16_t TrimmedMean(uint16_t* values, uint32_t n) {
    n %= 256;
    if (n == 0)
        return 0;
    if (n == 1)
        return values[0];
    // Nine values drop 3 low and 3 high and average 3; eight drop 2 and 2 and average 4; two drop
    // none.
    const uint32_t d = n / 3;
    // d passes bring the smallest values to the front in ascending order, d more the largest
    // of the rest after them in descending order.
    for (uint32_t p = 0; p < d; ++p) {
        uint32_t best = p;
        for (uint32_t k = p + 1; k < n; ++k) {
            if (values[k] < values[best])
                best = k;
        }
        std::swap(values[p], values[best]);
    }
    for (uint32_t p = d; p < 2 * d; ++p) {
        uint32_t best = p;
        for (uint32_t k = p + 1; k < n; ++k) {
            if (values[k] > values[best])
                best = k;
        }
        std::swap(values[p], values[best]);
    }
    uint32_t sum = 0;
    for (uint32_t k = 2 * d; k < n; ++k)
        sum += values[k];
    return static_cast<uint16_t>(sum / (n - 2 * d));
}

void ColumnTrimmedMeans(uint16_t* destination, const uint16_t* source, uint32_t lines,
                        uint32_t samplesPerLine) {
    uint16_t work[256];
    // Wraps at 256 as TrimmedMean does, which keeps the index inside work; 256 lines give 0 in
    // every column.
    const uint32_t n = lines % 256;
    for (uint32_t k = 0; k < samplesPerLine; ++k) {
        for (uint32_t line = 0; line < n; ++line) {
            work[line] = source[k + size_t{line} * samplesPerLine];
        }
        destination[k] = TrimmedMean(work, lines);
    }
}

}  // namespace s120
