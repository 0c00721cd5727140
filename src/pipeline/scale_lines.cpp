#include "pipeline/scale_lines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pipeline/scale_lines_internal.h"
#include "pipeline/vector_loops.h"
#include "pipeline/wide_samples.h"

namespace s120 {

void ScaleLines::Reset() {
    carry_.Release();
    columns_.Release();
    byteWeights_.Release();
    byteOffsets_.Release();
    windowStarts_.Release();
    windowOffsets_.Release();
    ReleaseWholeWeights();
    gatherBytes_ = 0;
    carryCapacity_ = carried_ = lineBytes_ = 0;
    columnsPixels_ = columnsOut_ = columnsBpp_ = 0;
    columnsRatio_ = 0.0;
    sourceTotal_ = outputTotal_ = 0;
    primed_ = false;
}

bool ScaleLines::PrepareColumns(uint32_t pixels, uint32_t outPixels, double xRatio, uint32_t bpp) {
    // The vector loops work from the columns per output byte.
    const VectorLoops& loops = LoopsFor(level_);
    // 16-bit samples take the plain double formula per sample at every level.
    const bool wide = HoldsWideSamples(bpp);
    const bool wantBytes = !wide && loops.scaleBytes != nullptr;
    if (!columns_.empty() && columnsPixels_ == pixels && columnsOut_ == outPixels &&
        columnsRatio_ == xRatio && columnsBpp_ == bpp && wantBytes == !byteWeights_.empty()) {
        return true;
    }
    byteWeights_.Release();
    byteOffsets_.Release();
    windowStarts_.Release();
    windowOffsets_.Release();
    ReleaseWholeWeights();
    if (!columns_.Allocate(memory_, outPixels))
        return false;
    const double last = static_cast<double>(pixels - 1);
    for (uint32_t x = 0; x < outPixels; ++x) {
        double s = static_cast<double>(x) / xRatio;
        if (s > last)
            s = last;
        const uint32_t u = static_cast<uint32_t>(std::floor(s));
        const double fx = s - static_cast<double>(u);
        // A right pixel of weight 0 adds +0 whatever its value: it is taken as the left one.
        const uint32_t right = fx == 0.0 ? u : u + 1 < pixels ? u + 1 : pixels - 1;
        columns_[x] = ScaleColumn{u * bpp, right * bpp, 1.0 - fx, fx};
    }
    columnsPixels_ = pixels;
    columnsOut_ = outPixels;
    columnsRatio_ = xRatio;
    columnsBpp_ = bpp;
    // Without room for the byte columns the plain loop does the work.
    if (wantBytes && !PrepareByteColumns(pixels * bpp, outPixels * bpp, bpp)) {
        byteWeights_.Release();
        byteOffsets_.Release();
        windowStarts_.Release();
        windowOffsets_.Release();
    }
    if (wide)
        return true;
    PrepareWholeWeights();
    // Without room for the windows the vector levels take the gathers or the plain integer loop.
    if (!byteWeights_.empty() && !PreparePairColumns(pixels * bpp, outPixels * bpp)) {
        pairWeights_.Release();
        pairMasks_.Release();
        pairStarts_.Release();
        allWindows_ = false;
    }
    // Without room for them the AVX-512 level takes the AVX2 integer loop.
    if (loops.scaleSteps != nullptr && !pairWeights_.empty() &&
        !PrepareStepWindows(pixels * bpp, outPixels * bpp)) {
        stepIndices_.Release();
        stepStarts_.Release();
        twoWindows_ = false;
    }
    return true;
}

namespace {

constexpr uint32_t kMaxColumnBits = 6;  // a weight of 2^6 still fits a signed byte
constexpr uint32_t kMaxWholeBits = 8;   // 255 · 2^8 still fits 16 bits

// Whether w is a multiple of 2^-bits.
bool MultipleOfPower(double w, uint32_t bits) {
    // A product with a power of two is exact here, as ldexp is, and needs no call per line.
    const double scaled = w * static_cast<double>(uint32_t{1} << bits);
    return scaled == std::floor(scaled);
}

// The fewest bits (at most maxBits) that hold w as a multiple of 2^-bits, or maxBits + 1.
uint32_t FractionBits(double w, uint32_t maxBits) {
    uint32_t bits = 0;
    while (bits <= maxBits && !MultipleOfPower(w, bits))
        ++bits;
    return bits;
}

}  // namespace

void ScaleLines::ReleaseWholeWeights() {
    rightWeights_.Release();
    pairWeights_.Release();
    pairMasks_.Release();
    pairStarts_.Release();
    stepIndices_.Release();
    stepStarts_.Release();
    twoWindows_ = false;
    columnBits_ = 0;
    wholeWeights_ = false;
    wideWindows_ = false;
    allWindows_ = false;
}

void ScaleLines::PrepareWholeWeights() {
    uint32_t bits = 0;
    for (uint32_t x = 0; x < columnsOut_ && bits <= kMaxColumnBits; ++x) {
        const ScaleColumn& c = columns_[x];
        bits = std::max(bits, FractionBits(c.weightRight, kMaxColumnBits));
        // 1 - fx is exact for such fx; checked all the same.
        bits = std::max(bits, FractionBits(c.weightLeft, kMaxColumnBits));
    }
    if (bits > kMaxColumnBits || !rightWeights_.Allocate(memory_, columnsOut_))
        return;
    const double one = std::ldexp(1.0, static_cast<int>(bits));
    for (uint32_t x = 0; x < columnsOut_; ++x) {
        const ScaleColumn& c = columns_[x];
        if (c.weightLeft * one + c.weightRight * one != one) {
            rightWeights_.Release();
            return;
        }
        rightWeights_[x] = static_cast<uint8_t>(c.weightRight * one);
    }
    columnBits_ = bits;
    wholeWeights_ = true;
}

bool ScaleLines::PreparePairColumns(uint32_t lineBytes, uint32_t outBytes) {
    const uint32_t groups = outBytes / 8;
    if (wholeWeights_ && !pairWeights_.Allocate(memory_, size_t{2} * outBytes))
        return false;
    if (groups > 0 && (!pairMasks_.Allocate(memory_, size_t{16} * groups) ||
                       !pairStarts_.Allocate(memory_, groups))) {
        return false;
    }
    const uint8_t one = static_cast<uint8_t>(1u << columnBits_);
    const uint32_t* left = byteOffsets_.data();
    const uint32_t* right = byteOffsets_.data() + outBytes;
    for (uint32_t j = 0; wholeWeights_ && j < outBytes; ++j) {
        const uint8_t wr = rightWeights_[j / columnsBpp_];
        pairWeights_[2 * j] = static_cast<uint8_t>(one - wr);
        pairWeights_[2 * j + 1] = wr;
    }
    // A right source of weight 0 is not read (its product is 0 whatever the byte): it is taken
    // as the left one.
    auto source = [&](uint32_t j, uint32_t side) {
        return side == 0 || byteWeights_[outBytes + j] == 0.0 ? left[j] : right[j];
    };
    wideWindows_ = false;
    for (uint32_t g = 0; g < groups; ++g) {
        uint32_t low = UINT32_MAX, high = 0;
        for (uint32_t j = 8 * g; j < 8 * g + 8; ++j) {
            low = std::min(low, source(j, 0));
            high = std::max(high, source(j, 1));
        }
        wideWindows_ = wideWindows_ || high - low >= 16;
    }
    const uint32_t window = wideWindows_ ? 32 : 16;
    allWindows_ = true;
    for (uint32_t g = 0; g < groups; ++g) {
        uint32_t low = UINT32_MAX, high = 0;
        for (uint32_t j = 8 * g; j < 8 * g + 8; ++j) {
            low = std::min(low, source(j, 0));
            high = std::max(high, source(j, 1));
        }
        // The window lies inside the row; a group it cannot hold takes the plain loop.
        const uint32_t start = lineBytes >= window ? std::min(low, lineBytes - window) : 0;
        const bool fits = lineBytes >= window && high - start < window;
        pairStarts_[g] = fits ? start : kNoWindow;
        allWindows_ = allWindows_ && fits;
        for (uint32_t k = 0; k < 8; ++k) {
            const uint32_t j = 8 * g + k;
            pairMasks_[16 * g + 2 * k] = static_cast<uint8_t>(fits ? source(j, 0) - start : 0);
            pairMasks_[16 * g + 2 * k + 1] = static_cast<uint8_t>(fits ? source(j, 1) - start : 0);
        }
    }
    return true;
}

bool ScaleLines::PrepareStepWindows(uint32_t lineBytes, uint32_t outBytes) {
    constexpr uint32_t kWindow = 64;
    const uint32_t steps = (outBytes + 31) / 32;
    if (lineBytes < kWindow || !stepIndices_.Allocate(memory_, size_t{64} * steps) ||
        !stepStarts_.Allocate(memory_, size_t{2} * steps)) {
        return false;
    }
    const uint32_t* left = byteOffsets_.data();
    const uint32_t* right = byteOffsets_.data() + outBytes;
    // As for the pair windows, a right source of weight 0 is taken as the left one.
    auto source = [&](uint32_t j, uint32_t side) {
        return side == 0 || byteWeights_[outBytes + j] == 0.0 ? left[j] : right[j];
    };
    twoWindows_ = false;
    for (uint32_t h = 0; h < steps; ++h) {
        const uint32_t first = 32 * h;
        const uint32_t end = std::min(first + 32, outBytes);
        // The first window from the lowest source, the second from the lowest one beyond it;
        // both inside the row.
        uint32_t low = UINT32_MAX;
        for (uint32_t j = first; j < end; ++j)
            low = std::min(low, source(j, 0));
        const uint32_t a = std::min(low, lineBytes - kWindow);
        uint32_t beyond = UINT32_MAX;
        for (uint32_t j = first; j < end; ++j) {
            for (uint32_t side = 0; side < 2; ++side) {
                if (source(j, side) - a >= kWindow)
                    beyond = std::min(beyond, source(j, side));
            }
        }
        const uint32_t b = beyond == UINT32_MAX ? a : std::min(beyond, lineBytes - kWindow);
        bool fits = true;
        for (uint32_t k = 0; k < 64; ++k) {
            const uint32_t j = first + k / 2;
            // Bytes past the output line's end pick the first window's first byte.
            uint32_t index = 0;
            if (j < end) {
                const uint32_t s = source(j, k % 2);
                index = s - a < kWindow ? s - a : kWindow + s - b;
                fits = fits && (s - a < kWindow || s - b < kWindow);
            }
            stepIndices_[64 * h + k] = static_cast<uint8_t>(index);
        }
        stepStarts_[2 * h] = fits ? a : kNoWindow;
        stepStarts_[2 * h + 1] = b;
        twoWindows_ = twoWindows_ || (fits && b != a);
    }
    return true;
}

bool ScaleLines::PrepareByteColumns(uint32_t lineBytes, uint32_t outBytes, uint32_t bpp) {
    const uint32_t groups = (outBytes + 7) / 8;
    if (!byteWeights_.Allocate(memory_, size_t{2} * outBytes) ||
        !byteOffsets_.Allocate(memory_, size_t{2} * outBytes) ||
        !windowStarts_.Allocate(memory_, groups) ||
        !windowOffsets_.Allocate(memory_, size_t{2} * groups * 8)) {
        return false;
    }
    for (uint32_t j = 0; j < outBytes; ++j) {
        const ScaleColumn& c = columns_[j / bpp];
        byteWeights_[j] = c.weightLeft;
        byteWeights_[outBytes + j] = c.weightRight;
        byteOffsets_[j] = c.left + j % bpp;
        byteOffsets_[outBytes + j] = c.right + j % bpp;
    }
    // A 32-bit gather at offset o reads bytes o .. o + 3 of the row.
    gatherBytes_ = 0;
    while (gatherBytes_ + 8 <= outBytes) {
        bool inside = true;
        for (uint32_t j = gatherBytes_; j < gatherBytes_ + 8; ++j)
            inside = inside && byteOffsets_[outBytes + j] + 4 <= lineBytes;
        if (!inside)
            break;
        gatherBytes_ += 8;
    }
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t first = 8 * g;
        const uint32_t last = std::min(first + 8, outBytes);
        uint32_t low = UINT32_MAX, high = 0;
        for (uint32_t j = first; j < last; ++j) {
            low = std::min(low, byteOffsets_[j]);
            high = std::max(high, byteOffsets_[outBytes + j]);
        }
        // A group whose sources span more than one window takes the plain loop.
        windowStarts_[g] = high - low < 64 ? low : kNoWindow;
        for (uint32_t j = first; j < first + 8; ++j) {
            const bool used = j < last && high - low < 64;
            windowOffsets_[2 * first + (j - first)] =
                static_cast<uint8_t>(used ? byteOffsets_[j] - low : 0);
            windowOffsets_[2 * first + 8 + (j - first)] =
                static_cast<uint8_t>(used ? byteOffsets_[outBytes + j] - low : 0);
        }
    }
    return true;
}
namespace {

// One output line from source rows r0 (weight 1 - fy) and r1 (weight fy). The sum is formed
// term by term in the order (1-fx)(1-fy)·P00 + fx(1-fy)·P01 + (1-fx)fy·P10 + fx·fy·P11; when
// fy is 0 the last two terms are +0 and leave the sum as it is, so they are skipped.
template <uint32_t Bpp>
void ScaleLine(const uint8_t* __restrict r0, const uint8_t* __restrict r1, double fy,
               const ScaleColumn* columns, uint32_t outPixels, uint8_t* __restrict out,
               uint32_t bpp) {
    const uint32_t b = Bpp ? Bpp : bpp;
    const double fyUp = 1.0 - fy;
    if (fy == 0.0) {
        for (uint32_t x = 0; x < outPixels; ++x) {
            const ScaleColumn& c = columns[x];
            const double w00 = c.weightLeft * fyUp;
            const double w01 = c.weightRight * fyUp;
            for (uint32_t k = 0; k < b; ++k) {
                const double v = w00 * r0[c.left + k] + w01 * r0[c.right + k];
                out[size_t{x} * b + k] = static_cast<uint8_t>(static_cast<int32_t>(v));
            }
        }
        return;
    }
    for (uint32_t x = 0; x < outPixels; ++x) {
        const ScaleColumn& c = columns[x];
        const double w00 = c.weightLeft * fyUp;
        const double w01 = c.weightRight * fyUp;
        const double w10 = c.weightLeft * fy;
        const double w11 = c.weightRight * fy;
        for (uint32_t k = 0; k < b; ++k) {
            const double v = w00 * r0[c.left + k] + w01 * r0[c.right + k] + w10 * r1[c.left + k] +
                             w11 * r1[c.right + k];
            out[size_t{x} * b + k] = static_cast<uint8_t>(static_cast<int32_t>(v));
        }
    }
}

// The same for 16-bit samples: each sample of a pixel from the samples of its own channel.
void ScaleWideLine(const uint8_t* __restrict r0, const uint8_t* __restrict r1, double fy,
                   const ScaleColumn* columns, uint32_t outPixels, uint8_t* __restrict out,
                   uint32_t bpp) {
    const uint32_t samples = bpp / 2;
    const double fyUp = 1.0 - fy;
    for (uint32_t x = 0; x < outPixels; ++x) {
        const ScaleColumn& c = columns[x];
        const uint32_t left = c.left / 2;
        const uint32_t right = c.right / 2;
        const double w00 = c.weightLeft * fyUp;
        const double w01 = c.weightRight * fyUp;
        const double w10 = c.weightLeft * fy;
        const double w11 = c.weightRight * fy;
        for (uint32_t k = 0; k < samples; ++k) {
            double v = w00 * LoadSample(r0, left + k) + w01 * LoadSample(r0, right + k);
            if (fy != 0.0)
                v = v + w10 * LoadSample(r1, left + k) + w11 * LoadSample(r1, right + k);
            StoreSample(out, x * samples + k, static_cast<uint32_t>(static_cast<int32_t>(v)));
        }
    }
}

// How a row's (one - wr) · left + wr · right is formed: without column bits every wr is 0 (the
// left source); with one bit wr is 0 or 1, the right source being the left one where it is 0,
// so that the sum is left + right; else (left << columnBits) + wr · (right - left).
enum class RowForm { kPick, kSum, kWeigh };

template <RowForm Form>
S120_ALWAYS_INLINE int32_t RowWhole(const uint8_t* row, uint32_t left, uint32_t right, int32_t wr,
                                    uint32_t columnBits) {
    const int32_t l = row[left];
    if constexpr (Form == RowForm::kPick)
        return l;
    if constexpr (Form == RowForm::kSum)
        return l + row[right];  // right is left where wr is 0
    return (l << columnBits) + wr * (row[right] - l);
}

template <uint32_t Bpp, RowForm Form>
void ScaleLineWhole(const uint8_t* __restrict r0, const uint8_t* __restrict r1, const WholeLine& w,
                    const ScaleColumn* columns, const uint8_t* rightWeights, uint32_t outPixels,
                    uint8_t* __restrict out, uint32_t bpp) {
    const uint32_t b = Bpp ? Bpp : bpp;
    const uint32_t a = w.columnBits;
    if (w.down == 0) {
        for (uint32_t x = 0; x < outPixels; ++x) {
            const ScaleColumn& c = columns[x];
            const int32_t wr = rightWeights[x];
            for (uint32_t k = 0; k < b; ++k) {
                const int32_t h0 = RowWhole<Form>(r0, c.left + k, c.right + k, wr, a);
                out[size_t{x} * b + k] = static_cast<uint8_t>(h0 >> a);
            }
        }
        return;
    }
    // (h0 << lineBits) + down · (h1 - h0) is up · h0 + down · h1.
    const int32_t down = static_cast<int32_t>(w.down);
    for (uint32_t x = 0; x < outPixels; ++x) {
        const ScaleColumn& c = columns[x];
        const int32_t wr = rightWeights[x];
        for (uint32_t k = 0; k < b; ++k) {
            const int32_t h0 = RowWhole<Form>(r0, c.left + k, c.right + k, wr, a);
            const int32_t h1 = RowWhole<Form>(r1, c.left + k, c.right + k, wr, a);
            out[size_t{x} * b + k] =
                static_cast<uint8_t>(((h0 << w.lineBits) + down * (h1 - h0)) >> w.shift);
        }
    }
}

// The plain integer loop for the bytes per pixel and the column bits.
template <uint32_t Bpp>
auto WholeLineFor(uint32_t columnBits) {
    return columnBits == 0   ? ScaleLineWhole<Bpp, RowForm::kPick>
           : columnBits == 1 ? ScaleLineWhole<Bpp, RowForm::kSum>
                             : ScaleLineWhole<Bpp, RowForm::kWeigh>;
}

}  // namespace

bool ScaleLines::KeepLines(const uint8_t* block, uint32_t lines, int64_t from, uint32_t carried) {
    // Column rows `from` .. carried + lines - 1 (carried lines first, then the block's) become
    // the carried lines of the next call.
    const int64_t total = int64_t{carried} + lines;
    from = std::clamp<int64_t>(from, 0, total);
    const uint32_t keep = static_cast<uint32_t>(total - from);
    if (keep > carryCapacity_) {
        StageBuffer<uint8_t> bigger;
        if (!bigger.Allocate(memory_, size_t{keep} * lineBytes_))
            return false;
        for (int64_t r = from; r < total; ++r) {
            const uint8_t* src = r < carried ? carry_.data() + size_t(r) * lineBytes_
                                             : block + size_t(r - carried) * lineBytes_;
            std::memcpy(bigger.data() + size_t(r - from) * lineBytes_, src, lineBytes_);
        }
        carry_ = std::move(bigger);
        carryCapacity_ = keep;
        carried_ = keep;
        return true;
    }
    uint32_t at = 0;
    if (from < carried) {
        const uint32_t fromCarry = carried - static_cast<uint32_t>(from);
        std::memmove(carry_.data(), carry_.data() + size_t(from) * lineBytes_,
                     size_t{fromCarry} * lineBytes_);
        at = fromCarry;
        from = carried;
    }
    const uint32_t fromBlock = static_cast<uint32_t>(total - from);
    if (fromBlock > 0) {
        std::memcpy(carry_.data() + size_t{at} * lineBytes_,
                    block + size_t(from - carried) * lineBytes_, size_t{fromBlock} * lineBytes_);
    }
    carried_ = keep;
    return true;
}

uint32_t ScaleLines::Run(const uint8_t* block, uint32_t pixels, uint32_t lines,
                         uint8_t* destination, uint32_t outPixels, double xRatio, double yRatio,
                         uint32_t bitsPerPixel) {
    return Scale(block, pixels, lines, destination, nullptr, outPixels, xRatio, yRatio,
                 bitsPerPixel);
}

uint32_t ScaleLines::RunInPlace(uint8_t* block, uint32_t pixels, uint32_t lines, uint8_t* spare,
                                uint32_t outPixels, double xRatio, double yRatio,
                                uint32_t bitsPerPixel) {
    return Scale(block, pixels, lines, block, spare, outPixels, xRatio, yRatio, bitsPerPixel);
}

uint32_t ScaleLines::Scale(const uint8_t* block, uint32_t pixels, uint32_t lines,
                           uint8_t* destination, uint8_t* spare, uint32_t outPixels, double xRatio,
                           double yRatio, uint32_t bitsPerPixel) {
    const uint32_t bpp = bitsPerPixel / 8 > 0 ? bitsPerPixel / 8 : 1;
    const uint32_t lineBytes = pixels * bpp;
    if (lines == 0 || pixels == 0 || outPixels == 0 || !(xRatio > 0.0) || !(yRatio > 0.0)) {
        return 0;
    }
    if (primed_ && lineBytes != lineBytes_)
        Reset();
    if (!primed_) {
        // Room for the lines one output line can reach back over; more is taken when needed.
        const double reach = std::min(std::floor(1.0 / yRatio) + 2.0, 65536.0);
        const uint32_t capacity = static_cast<uint32_t>(reach);
        if (!carry_.Allocate(memory_, size_t{capacity} * lineBytes))
            return 0;
        carryCapacity_ = capacity;
        carried_ = 0;
        lineBytes_ = lineBytes;
        sourceTotal_ = outputTotal_ = 0;
        primed_ = true;
    }
    if (!PrepareColumns(pixels, outPixels, xRatio, bpp))
        return 0;

    const uint32_t in = sourceTotal_;
    const uint32_t out = outputTotal_;
    const uint32_t produced = static_cast<uint32_t>(
        static_cast<int64_t>(std::floor(static_cast<double>(in + lines) * yRatio)) -
        static_cast<int64_t>(std::floor(static_cast<double>(in) * yRatio)));
    const double firstRow = std::floor(static_cast<double>(out) / yRatio);
    const int64_t formulaCarried = int64_t{in} - static_cast<int64_t>(firstRow);
    const uint32_t carried =
        static_cast<uint32_t>(std::clamp<int64_t>(formulaCarried, 0, carried_));
    const uint32_t rows = carried + lines;
    auto row = [&](uint32_t r) {
        r = std::min(r, rows - 1);
        return r < carried ? carry_.data() + size_t{r} * lineBytes_
                           : block + size_t{r - carried} * lineBytes_;
    };
    // Output line f: its rows r0 and r0 + 1 and the weight fy of the second.
    auto rowWeight = [&](uint32_t f, uint32_t& r0) {
        const double y = static_cast<double>(out + f) / yRatio - firstRow;
        const double w = std::floor(y);
        r0 = static_cast<uint32_t>(w);
        return y - w;
    };
    const double next = static_cast<double>(out + produced) / yRatio - firstRow -
                        static_cast<double>(formulaCarried);
    const int64_t nextBlockLine = static_cast<int64_t>(std::floor(next));

    // Written in place, output line f must end before the first block byte still to be read:
    // the rows of lines f on and those carried on to the next call.
    const size_t outBytes = size_t{outPixels} * bpp;
    const size_t keptFrom = size_t(std::clamp<int64_t>(nextBlockLine, 0, lines)) * lineBytes_;
    auto inPlace = [&](uint32_t f) {
        uint32_t r0 = 0;
        rowWeight(f, r0);
        r0 = std::min(r0, rows - 1);
        const size_t readFrom = r0 < carried ? 0 : size_t{r0 - carried} * lineBytes_;
        return (size_t{f} + 1) * outBytes <= std::min(readFrom, keptFrom);
    };

    const ByteColumns byteColumns{byteWeights_.data(),  byteWeights_.data() + outBytes,
                                  byteOffsets_.data(),  byteOffsets_.data() + outBytes,
                                  windowStarts_.data(), windowOffsets_.data(),
                                  gatherBytes_};
    const PairColumns pairColumns{pairWeights_.data(), pairMasks_.data(), pairStarts_.data(),
                                  byteOffsets_.data(), byteOffsets_.data() + outBytes};
    const StepWindows stepWindows{stepIndices_.data(), stepStarts_.data(), pairWeights_.data()};
    // Without the columns per output byte the plain loops do the work.
    const VectorLoops& loops = LoopsFor(byteWeights_.empty() ? VectorLevel::kBaseline : level_);
    const bool pairs = loops.scalePairs != nullptr && !pairWeights_.empty();
    const bool steps = pairs && loops.scaleSteps != nullptr && !stepStarts_.empty();
    // The double formula's sources by window shuffles when every group has its window (and
    // the level has that loop: AVX2), else by the level's other loop.
    const bool windowed = loops.scaleWindows != nullptr && allWindows_;
    for (uint32_t f = 0; f < produced; ++f) {
        uint32_t r0 = 0;
        const double fy = rowWeight(f, r0);
        uint8_t* dst = spare != nullptr && !inPlace(f) ? spare + size_t{f} * outBytes
                                                       : destination + size_t{f} * outBytes;
        if (HoldsWideSamples(bpp)) {
            ScaleWideLine(row(r0), row(r0 + 1), fy, columns_.data(), outPixels, dst, bpp);
            continue;
        }
        const uint32_t lineBits =
            wholeWeights_ ? FractionBits(fy, kMaxWholeBits - columnBits_) : kMaxWholeBits + 1;
        if (columnBits_ + lineBits <= kMaxWholeBits) {
            const double scale = static_cast<double>(uint32_t{1} << lineBits);
            const WholeLine whole{1u << columnBits_,
                                  static_cast<uint32_t>((1.0 - fy) * scale),
                                  static_cast<uint32_t>(fy * scale),
                                  columnBits_ + lineBits,
                                  columnBits_,
                                  lineBits};
            if (steps) {
                loops.scaleSteps(row(r0), row(r0 + 1), whole, pairColumns, stepWindows,
                                 static_cast<uint32_t>(outBytes), dst, twoWindows_);
                continue;
            }
            if (pairs) {
                loops.scalePairs(row(r0), row(r0 + 1), whole, pairColumns,
                                 static_cast<uint32_t>(outBytes), dst, wideWindows_);
                continue;
            }
            const auto line = bpp == 1   ? WholeLineFor<1>(columnBits_)
                              : bpp == 3 ? WholeLineFor<3>(columnBits_)
                                         : WholeLineFor<0>(columnBits_);
            line(row(r0), row(r0 + 1), whole, columns_.data(), rightWeights_.data(), outPixels, dst,
                 bpp);
            continue;
        }
        if (windowed) {
            loops.scaleWindows(row(r0), row(r0 + 1), fy, byteColumns, pairColumns,
                               static_cast<uint32_t>(outBytes), dst, wideWindows_);
            continue;
        }
        if (loops.scaleBytes) {
            loops.scaleBytes(row(r0), row(r0 + 1), lineBytes_, fy, byteColumns,
                             static_cast<uint32_t>(outBytes), dst);
            continue;
        }
        switch (bpp) {
            case 1:
                ScaleLine<1>(row(r0), row(r0 + 1), fy, columns_.data(), outPixels, dst, bpp);
                break;
            case 3:
                ScaleLine<3>(row(r0), row(r0 + 1), fy, columns_.data(), outPixels, dst, bpp);
                break;
            default:
                ScaleLine<0>(row(r0), row(r0 + 1), fy, columns_.data(), outPixels, dst, bpp);
                break;
        }
    }

    if (!KeepLines(block, lines, int64_t{carried} + nextBlockLine, carried))
        carried_ = 0;
    // The lines set aside, now that every source line has been read.
    if (spare != nullptr) {
        for (uint32_t f = 0; f < produced; ++f) {
            if (!inPlace(f))
                std::memcpy(destination + size_t{f} * outBytes, spare + size_t{f} * outBytes,
                            outBytes);
        }
    }
    sourceTotal_ = in + lines;
    outputTotal_ = out + produced;
    return produced;
}

}  // namespace s120