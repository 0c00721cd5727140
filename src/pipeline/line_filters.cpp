#include "pipeline/line_filters.h"

#include <algorithm>
#include <cstring>

#include "pipeline/line_filters_internal.h"
#include "pipeline/vector_loops.h"
#include "pipeline/wide_samples.h"

namespace s120 {

void LineFilter::Reset() {
    rows_.Release();
    scratch_.Release();
    Release();
    lineBytes_ = 0;
    rowsSeen_ = 0;
    delivered_ = 0;
    primed_ = false;
}

bool LineFilter::Prime(uint32_t n, uint32_t bytesPerPixel) {
    if (!rows_.Allocate(memory_, size_t{3} * n) ||
        (NeedsScratch() && !scratch_.Allocate(memory_, n)) || !Prepare(memory_, n)) {
        Reset();
        return false;
    }
    lineBytes_ = n;
    bytesPerPixel_ = bytesPerPixel;
    rowsSeen_ = 0;
    delivered_ = 0;
    primed_ = true;
    return true;
}

uint32_t LineFilter::Run(uint8_t* block, uint32_t pixels, uint32_t lines, uint32_t bitsPerPixel) {
    const uint32_t bytesPerPixel = bitsPerPixel / 8 > 0 ? bitsPerPixel / 8 : 1;
    const uint32_t n = pixels * bytesPerPixel;
    if (lines == 0 || n == 0)
        return 0;
    BeginLines(pixels, bitsPerPixel);
    // Every block line has been taken into the slots before the first block line not yet
    // written receives a finished line, so writing it loses nothing.
    uint32_t produced = 0;
    for (uint32_t i = 0; i < lines; ++i) {
        if (Push(block + size_t{i} * n, block + size_t{produced} * n))
            ++produced;
    }
    return produced;
}

void LineFilter::BeginLines(uint32_t pixels, uint32_t bitsPerPixel) {
    const uint32_t bytesPerPixel = bitsPerPixel / 8 > 0 ? bitsPerPixel / 8 : 1;
    const uint32_t n = pixels * bytesPerPixel;
    blockLineBytes_ = n;
    if (primed_ && (n != lineBytes_ || bytesPerPixel != bytesPerPixel_))
        Reset();
    firstLine_ = false;
    passThrough_ = false;
    if (!primed_) {
        if (n == 0 || !Prime(n, bytesPerPixel)) {
            passThrough_ = true;  // the lines pass through unfiltered
            return;
        }
        firstLine_ = true;
    }
}

bool LineFilter::Push(const uint8_t* line, uint8_t* out) {
    if (passThrough_) {
        if (out != line)
            std::memmove(out, line, blockLineBytes_);
        return true;
    }
    std::memcpy(NextSlot(), line, blockLineBytes_);
    return PushWritten(out);
}

uint8_t* LineFilter::NextSlot() {
    if (passThrough_)
        return nullptr;
    return rows_.data() + (firstLine_ ? 1 : rowsSeen_ % 3) * size_t{blockLineBytes_};
}

bool LineFilter::PushWritten(uint8_t* out) {
    const uint32_t n = blockLineBytes_;
    if (firstLine_) {
        // The first line (in slot 1) is repeated above itself.
        std::memcpy(rows_.data(), rows_.data() + n, n);
        rowsSeen_ = 1;
        firstLine_ = false;
    }
    // Line t of the column is in slot t mod 3; once three lines are there the middle one is
    // filtered.
    const uint64_t t = rowsSeen_++;
    if (t < 2)
        return false;
    const uint8_t* above = rows_.data() + ((t - 2) % 3) * n;
    const uint8_t* centre = rows_.data() + ((t - 1) % 3) * n;
    FilterLine(above, centre, rows_.data() + (t % 3) * n, out, n, bytesPerPixel_, scratch_.data(),
               delivered_ == 0);
    ++delivered_;
    return true;
}

namespace {

// The plain loops, for processors without vector loops of their own here (the x86 levels all
// have them): written so that the compiler vectorises them.

// Sums of the three lines per byte position.
S120_ALWAYS_INLINE void ColumnSums(const uint8_t* __restrict a, const uint8_t* __restrict c,
                                   const uint8_t* __restrict b, uint16_t* __restrict sums,
                                   size_t n) {
    for (size_t j = 0; j < n; ++j)
        sums[j] = static_cast<uint16_t>(a[j] + c[j] + b[j]);
}

// The nine-byte sum at j, with the line's ends standing in for missing neighbours.
inline uint32_t EdgeSum(const uint16_t* sums, uint32_t j, uint32_t n, uint32_t bpp) {
    const uint32_t left = j < bpp ? j : j - bpp;
    const uint32_t right = j + bpp >= n ? j : j + bpp;
    return uint32_t{sums[left]} + sums[j] + sums[right];
}

inline uint16_t Pick(bool take, uint16_t a, uint16_t b) {
    const uint16_t mask = static_cast<uint16_t>(-static_cast<int16_t>(take));
    return static_cast<uint16_t>((a & mask) | (b & ~mask));
}

// Byte positions [bpp, n - bpp), whose neighbours all lie within the line.
template <bool Shadow>
S120_ALWAYS_INLINE void InnerBytes(const uint16_t* __restrict sums,
                                   const uint8_t* __restrict centre, uint8_t* __restrict out,
                                   uint32_t begin, uint32_t end, uint32_t bpp) {
    const uint16_t* __restrict left = sums + begin - bpp;
    const uint16_t* __restrict middle = sums + begin;
    const uint16_t* __restrict right = sums + begin + bpp;
    const uint8_t* __restrict c8 = centre + begin;
    uint8_t* __restrict o = out + begin;
    const size_t count = end - begin;
    for (size_t j = 0; j < count; ++j) {
        const uint16_t sum = static_cast<uint16_t>(left[j] + middle[j] + right[j]);
        const uint16_t m = static_cast<uint16_t>((uint32_t{sum} * 7282u) >> 16);  // sum / 9
        if constexpr (Shadow) {
            const uint16_t c = c8[j];
            const uint16_t dark = static_cast<uint16_t>((3 * m + c) >> 2);
            const uint16_t mid = static_cast<uint16_t>((m + c) >> 1);
            const uint16_t light = static_cast<uint16_t>((m + 3 * c) >> 2);
            uint16_t v = Pick(m < 30, light, c);
            v = Pick(m <= 17, mid, v);
            v = Pick(m <= 11, dark, v);
            v = Pick(m <= 5, m, v);
            o[j] = static_cast<uint8_t>(v);
        } else {
            o[j] = static_cast<uint8_t>(m);
        }
    }
}

// Inner::Run filters the bytes whose neighbours all lie within the line.
template <bool Shadow, typename Inner>
S120_ALWAYS_INLINE void NeighbourhoodLine(const uint8_t* above, const uint8_t* centre,
                                          const uint8_t* below, uint8_t* out, uint32_t n,
                                          uint32_t bpp, uint16_t* sums) {
    auto edge = [&](uint32_t j) {
        const uint16_t m = DivideBy9(EdgeSum(sums, j, n, bpp));
        out[j] = static_cast<uint8_t>(Shadow ? ShadowLevel(m, centre[j]) : m);
    };
    const uint32_t innerEnd = n > bpp ? n - bpp : 0;
    const uint32_t innerBegin = bpp < innerEnd ? bpp : innerEnd;
    // The column sums a few kilobytes ahead of the bytes filtered from them, so that they are
    // read back from the first-level cache however long the line.
    constexpr uint32_t kChunk = 4096;
    uint32_t summed = 0;
    for (uint32_t first = innerBegin; first < innerEnd; first += kChunk) {
        const uint32_t end = innerEnd - first < kChunk ? innerEnd : first + kChunk;
        const uint32_t needed = end + bpp < n ? end + bpp : n;
        ColumnSums(above + summed, centre + summed, below + summed, sums + summed, needed - summed);
        summed = needed;
        Inner::Run(sums, centre, out, first, end, bpp);
    }
    ColumnSums(above + summed, centre + summed, below + summed, sums + summed, n - summed);
    for (uint32_t j = 0; j < innerBegin; ++j)
        edge(j);
    for (uint32_t j = innerEnd > innerBegin ? innerEnd : innerBegin; j < n; ++j)
        edge(j);
}

template <bool Shadow>
struct PlainInner {
    static S120_ALWAYS_INLINE void Run(const uint16_t* sums, const uint8_t* centre, uint8_t* out,
                                       uint32_t begin, uint32_t end, uint32_t bpp) {
        InnerBytes<Shadow>(sums, centre, out, begin, end, bpp);
    }
};

S120_ALWAYS_INLINE void WeightedLine(const uint8_t* __restrict wa, const uint8_t* __restrict wc,
                                     const uint8_t* __restrict wb, const uint8_t* __restrict above,
                                     const uint8_t* __restrict centre,
                                     const uint8_t* __restrict below, uint8_t* __restrict out,
                                     size_t n) {
    for (size_t j = 0; j < n; ++j) {
        const uint16_t v =
            static_cast<uint16_t>(wa[j] * above[j] + wc[j] * centre[j] + wb[j] * below[j]);
        out[j] = static_cast<uint8_t>(v >> 3);
    }
}

// 16-bit samples (little-endian): every sample is filtered as one value of its own channel,
// its neighbours the samples of the same channel one pixel to the left and right, so that the
// registration weights follow the sample's channel and the smoothing never mixes the high and
// low bytes of a sample, or one channel with another. The shadow filter's levels are those of
// the 8-bit samples on the 16-bit scale (an 8-bit level l is the 16-bit levels l × 256 to
// l × 256 + 255). Every level runs these loops.

// The shadow filter's output for a centre sample c whose 3 × 3 mean is m, both 16-bit: the
// levels as selections, so that the loop over a line's samples vectorises.
inline uint32_t WideShadowLevel(uint32_t m, uint32_t c) {
    const uint32_t level = m >> 8;
    uint32_t v = level < 30 ? (m + 3 * c) / 4 : c;
    v = level <= 17 ? (m + c) / 2 : v;
    v = level <= 11 ? (3 * m + c) / 4 : v;
    return level <= 5 ? m : v;
}

// s / 9, truncated, for a sum of nine 16-bit samples: in single precision, s + 1/2 is exact
// (s < 2^20) and the product with 1/9 within 0.01 of (s + 1/2) / 9, whose fraction lies
// between 1/18 and 17/18: the truncation is that of s / 9.
inline uint32_t WideDivideBy9(uint32_t s) {
    // Through signed integers, which the vector conversions take.
    const float q = (static_cast<float>(static_cast<int32_t>(s)) + 0.5f) * (1.0f / 9.0f);
    return static_cast<uint32_t>(static_cast<int32_t>(q));
}

template <bool Shadow>
S120_ALWAYS_INLINE uint32_t WideOutput(uint32_t sum, uint32_t centre) {
    const uint32_t m = WideDivideBy9(sum);
    return Shadow ? WideShadowLevel(m, centre) : m;
}

template <bool Shadow>
void WideNeighbourhoodLine(const uint8_t* __restrict a, const uint8_t* __restrict c,
                           const uint8_t* __restrict b, uint8_t* __restrict out, uint32_t n,
                           uint32_t bpp) {
    const uint32_t samples = n / 2;
    const uint32_t step = bpp / 2;  // samples per pixel
    auto column = [&](size_t k) { return LoadSample(a, k) + LoadSample(c, k) + LoadSample(b, k); };
    auto edge = [&](uint32_t k) {
        const uint32_t left = k < step ? k : k - step;
        const uint32_t right = k + step >= samples ? k : k + step;
        StoreSample(out, k,
                    WideOutput<Shadow>(column(left) + column(k) + column(right), LoadSample(c, k)));
    };
    const uint32_t innerEnd = samples > step ? samples - step : 0;
    const uint32_t innerBegin = std::min(step, innerEnd);
    for (uint32_t k = 0; k < innerBegin; ++k)
        edge(k);
    for (size_t k = innerBegin; k < innerEnd; ++k) {
        const uint32_t sum = column(k - step) + column(k) + column(k + step);
        StoreSample(out, k, WideOutput<Shadow>(sum, LoadSample(c, k)));
    }
    for (uint32_t k = std::max(innerBegin, innerEnd); k < samples; ++k)
        edge(k);
}

void WideRegistrationLine(const uint8_t* __restrict a, const uint8_t* __restrict c,
                          const uint8_t* __restrict b, uint8_t* __restrict out, uint32_t n) {
    const size_t pixels = n / 6;
    auto weigh = [&](size_t k, uint32_t phase) {
        const uint8_t* w = kWeights[phase];
        StoreSample(
            out, k,
            (w[0] * LoadSample(a, k) + w[1] * LoadSample(c, k) + w[2] * LoadSample(b, k)) >> 3);
    };
    for (size_t p = 0; p < pixels; ++p) {
        weigh(3 * p, 0);
        weigh(3 * p + 1, 1);
        weigh(3 * p + 2, 2);
    }
    for (size_t k = 3 * pixels; k < n / 2; ++k)
        weigh(k, static_cast<uint32_t>(k % 3));
}

}  // namespace

bool ShadowFilter::NeedsScratch() const {
    // The vector loops sum the neighbourhoods in registers.
    return LoopsFor(level()).shadowLine == nullptr;
}

void ShadowFilter::FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                              uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums, bool) {
    if (HoldsWideSamples(bpp))
        return WideNeighbourhoodLine<true>(above, centre, below, out, n, bpp);
    if (const NeighbourhoodLoop loop = LoopsFor(level()).shadowLine)
        return loop(above, centre, below, out, n, bpp, sums);
    NeighbourhoodLine<true, PlainInner<true> >(above, centre, below, out, n, bpp, sums);
}

void MeanFilter::FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                            uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums, bool) {
    if (HoldsWideSamples(bpp))
        return WideNeighbourhoodLine<false>(above, centre, below, out, n, bpp);
    if (const NeighbourhoodLoop loop = LoopsFor(level()).meanLine)
        return loop(above, centre, below, out, n, bpp, sums);
    NeighbourhoodLine<false, PlainInner<false> >(above, centre, below, out, n, bpp, sums);
}

bool RegistrationFilter::Prepare(MemoryService& memory, uint32_t n) {
    // The vector loops take the weights from the byte phases.
    if (LoopsFor(level()).registrationLine != nullptr)
        return true;
    if (!weights_.Allocate(memory, size_t{3} * n))
        return false;
    for (uint32_t j = 0; j < n; ++j) {
        weights_[j] = kWeights[j % 3][0];
        weights_[n + j] = kWeights[j % 3][1];
        weights_[2 * size_t{n} + j] = kWeights[j % 3][2];
    }
    return true;
}

void RegistrationFilter::FilterLine(const uint8_t* above, const uint8_t* centre,
                                    const uint8_t* below, uint8_t* out, uint32_t n, uint32_t bpp,
                                    uint16_t*, bool firstLine) {
    if (firstLine) {
        // The scan's first finished line is the line below it, unfiltered.
        std::memcpy(out, below, n);
        return;
    }
    if (HoldsWideSamples(bpp))
        return WideRegistrationLine(above, centre, below, out, n);
    if (const RegistrationLoop loop = LoopsFor(level()).registrationLine)
        return loop(above, centre, below, out, n);
    const uint8_t* wa = weights_.data();
    WeightedLine(wa, wa + n, wa + 2 * size_t{n}, above, centre, below, out, n);
}

}  // namespace s120
