#include "pipeline/trimmed_mean.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace s120 {

uint16_t TrimmedMean(uint16_t* values, uint32_t n) {
    n %= 256;
    if (n == 0)
        return 0;
    if (n == 1)
        return values[0];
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

namespace {

// Sixteen columns side by side: one comparison of the sorting network orders the values of
// two rows in all of them at once (the compiler's vector extension, as wide as the target has).
constexpr uint32_t kColumns = 16;
typedef uint16_t Lanes __attribute__((vector_size(2 * kColumns)));

inline void OrderRows(uint16_t (*rows)[kColumns], uint32_t a, uint32_t b) {
    Lanes x, y;
    std::memcpy(&x, rows[a], sizeof x);
    std::memcpy(&y, rows[b], sizeof y);
    const Lanes low = x < y ? x : y;
    const Lanes high = x < y ? y : x;
    std::memcpy(rows[a], &low, sizeof low);
    std::memcpy(rows[b], &high, sizeof high);
}

// Batcher's odd-even merge sort of `count` rows (a power of two), every column on its own.
void SortRows(uint16_t (*rows)[kColumns], uint32_t count) {
    for (uint32_t p = 1; p < count; p <<= 1) {
        for (uint32_t k = p; k >= 1; k >>= 1) {
            for (uint32_t j = k % p; j + k < count; j += 2 * k) {
                const uint32_t width = std::min(k, count - j - k);
                for (uint32_t i = 0; i < width; ++i) {
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        OrderRows(rows, i + j, i + j + k);
                }
            }
        }
    }
}

}  // namespace

// The trimmed mean depends only on the values, not on how they were ordered, so the columns are
// sorted by a network that runs on sixteen of them at once; rows past the n values hold the
// largest level and sort behind them, out of the kept middle.
void ColumnTrimmedMeans(uint16_t* destination, const uint16_t* source, uint32_t lines,
                        uint32_t samplesPerLine) {
    const uint32_t n = lines % 256;
    if (n == 0) {
        std::fill(destination, destination + samplesPerLine, uint16_t{0});
        return;
    }
    uint32_t rowCount = 1;
    while (rowCount < n)
        rowCount <<= 1;
    const uint32_t d = n / 3;
    alignas(32) uint16_t rows[256][kColumns];
    for (uint32_t first = 0; first < samplesPerLine; first += kColumns) {
        const uint32_t columns = std::min(kColumns, samplesPerLine - first);
        for (uint32_t row = 0; row < rowCount; ++row) {
            std::fill(rows[row], rows[row] + kColumns, uint16_t{0xFFFF});
            if (row < n)
                std::copy_n(source + first + size_t{row} * samplesPerLine, columns, rows[row]);
        }
        SortRows(rows, rowCount);
        uint32_t sums[kColumns] = {};
        for (uint32_t row = d; row < n - d; ++row) {
            for (uint32_t c = 0; c < kColumns; ++c)
                sums[c] += rows[row][c];
        }
        for (uint32_t c = 0; c < columns; ++c)
            destination[first + c] = static_cast<uint16_t>(sums[c] / (n - 2 * d));
    }
}

}  // namespace s120
