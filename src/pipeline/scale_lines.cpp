#include "pipeline/scale_lines.h"

#include "pipeline/x86/avx512/byte_lookup_avx512.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace s120 {

namespace {
constexpr uint32_t kNoWindow = UINT32_MAX;
}  // namespace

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
    const bool wantBytes = level_ >= VectorLevel::kAvx2;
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
    PrepareWholeWeights();
    // Without room for the windows the vector levels take the gathers or the plain integer loop.
    if (!byteWeights_.empty() && !PreparePairColumns(pixels * bpp, outPixels * bpp)) {
        pairWeights_.Release();
        pairMasks_.Release();
        pairStarts_.Release();
        allWindows_ = false;
    }
    // Without room for them the AVX-512 level takes the AVX2 integer loop.
    if (level_ >= VectorLevel::kAvx512 && !pairWeights_.empty() &&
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

// The source columns per output byte, for the vector loops.
struct ByteColumns {
    const double* weightLeft;
    const double* weightRight;
    const uint32_t* left;
    const uint32_t* right;
    const uint32_t* windowStarts;
    const uint8_t* windowOffsets;  // per group: eight left, then eight right offsets
    uint32_t gatherBytes;
};

// Output bytes [first, end) by the plain formula, from the per-byte columns.
void ScaleBytesPlain(const uint8_t* r0, const uint8_t* r1, double fy, const ByteColumns& c,
                     uint32_t first, uint32_t end, uint8_t* out) {
    const double fyUp = 1.0 - fy;
    for (uint32_t j = first; j < end; ++j) {
        const double w00 = c.weightLeft[j] * fyUp;
        const double w01 = c.weightRight[j] * fyUp;
        double v = w00 * r0[c.left[j]] + w01 * r0[c.right[j]];
        if (fy != 0.0) {
            const double w10 = c.weightLeft[j] * fy;
            const double w11 = c.weightRight[j] * fy;
            v = v + w10 * r1[c.left[j]] + w11 * r1[c.right[j]];
        }
        out[j] = static_cast<uint8_t>(static_cast<int32_t>(v));
    }
}

// A line in integers: each output is (up · h0 + down · h1) >> shift, where h0 and h1 are the
// two rows' (one - wr) · left + wr · right, `one` being 2^columnBits and up and down the row
// weights 1 - fy and fy times 2^b (down 0 when fy is 0, the second row then not read).
struct WholeLine {
    uint32_t one;
    uint32_t up;
    uint32_t down;
    uint32_t shift;
    uint32_t columnBits;  // one = 2^columnBits
    uint32_t lineBits;    // up + down = 2^lineBits
};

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

// The source windows per group of eight output bytes, for the vector loops, and the integer
// weights per output byte.
struct PairColumns {
    const uint8_t* weights;  // per output byte: left weight, right weight
    const uint8_t* masks;    // per group of eight: the shuffle of the left and right sources
    const uint32_t* starts;  // per group: the source window's start, or kNoWindow
    const uint32_t* left;
    const uint32_t* right;
};

// Output bytes [first, end) in integers, from the per-byte columns.
void ScaleBytesWhole(const uint8_t* r0, const uint8_t* r1, const WholeLine& w, const PairColumns& c,
                     uint32_t first, uint32_t end, uint8_t* out) {
    for (uint32_t j = first; j < end; ++j) {
        const uint32_t wl = c.weights[2 * j];
        const uint32_t wr = c.weights[2 * j + 1];
        uint32_t v = w.up * (wl * r0[c.left[j]] + wr * r0[c.right[j]]);
        if (w.down != 0)
            v += w.down * (wl * r1[c.left[j]] + wr * r1[c.right[j]]);
        out[j] = static_cast<uint8_t>(v >> w.shift);
    }
}

#if defined(S120_HAVE_AVX2_PATH)
// Four output bytes: the same double operations in the same order as ScaleLine.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m128i ScaleFourAvx2(__m128i p00, __m128i p01, __m128i p10,
                                                          __m128i p11, const double* wl,
                                                          const double* wr, __m256d fyUp,
                                                          __m256d fy, bool twoRows) {
    const __m256d weightLeft = _mm256_loadu_pd(wl);
    const __m256d weightRight = _mm256_loadu_pd(wr);
    __m256d v =
        _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(weightLeft, fyUp), _mm256_cvtepi32_pd(p00)),
                      _mm256_mul_pd(_mm256_mul_pd(weightRight, fyUp), _mm256_cvtepi32_pd(p01)));
    if (twoRows) {
        v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_mul_pd(weightLeft, fy), _mm256_cvtepi32_pd(p10)));
        v = _mm256_add_pd(v,
                          _mm256_mul_pd(_mm256_mul_pd(weightRight, fy), _mm256_cvtepi32_pd(p11)));
    }
    return _mm256_cvttpd_epi32(v);
}

// Eight output bytes (from j) as 16-bit levels, from the sources of each in a 32-bit lane.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m128i ScaleEightAvx2(__m256i p00, __m256i p01, __m256i p10,
                                                           __m256i p11, const ByteColumns& c,
                                                           uint32_t j, __m256d fyUp, __m256d fy,
                                                           bool twoRows) {
    const __m128i lo = ScaleFourAvx2(_mm256_castsi256_si128(p00), _mm256_castsi256_si128(p01),
                                     _mm256_castsi256_si128(p10), _mm256_castsi256_si128(p11),
                                     c.weightLeft + j, c.weightRight + j, fyUp, fy, twoRows);
    const __m128i hi =
        ScaleFourAvx2(_mm256_extracti128_si256(p00, 1), _mm256_extracti128_si256(p01, 1),
                      _mm256_extracti128_si256(p10, 1), _mm256_extracti128_si256(p11, 1),
                      c.weightLeft + j + 4, c.weightRight + j + 4, fyUp, fy, twoRows);
    return _mm_packs_epi32(lo, hi);
}

// Eight output bytes per step, their sources gathered as 32-bit words.
S120_TARGET_AVX2 void ScaleBytesAvx2(const uint8_t* r0, const uint8_t* r1, double fyValue,
                                     const ByteColumns& c, uint32_t outBytes, uint8_t* out) {
    const __m256d fyUp = _mm256_set1_pd(1.0 - fyValue);
    const __m256d fy = _mm256_set1_pd(fyValue);
    const bool twoRows = fyValue != 0.0;
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const int* row0 = reinterpret_cast<const int*>(r0);
    const int* row1 = reinterpret_cast<const int*>(r1);
    uint32_t j = 0;
    for (; j + 8 <= c.gatherBytes; j += 8) {
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.left + j));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.right + j));
        const __m256i p00 = _mm256_and_si256(_mm256_i32gather_epi32(row0, left, 1), byteMask);
        const __m256i p01 = _mm256_and_si256(_mm256_i32gather_epi32(row0, right, 1), byteMask);
        __m256i p10 = p00, p11 = p01;
        if (twoRows) {
            p10 = _mm256_and_si256(_mm256_i32gather_epi32(row1, left, 1), byteMask);
            p11 = _mm256_and_si256(_mm256_i32gather_epi32(row1, right, 1), byteMask);
        }
        const __m128i words = ScaleEightAvx2(p00, p01, p10, p11, c, j, fyUp, fy, twoRows);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(words, words));
    }
    ScaleBytesPlain(r0, r1, fyValue, c, j, outBytes, out);
}
#endif

#if defined(S120_HAVE_AVX2_PATH)
// Sixteen h values (two groups of eight) of one row: each group's window, in its own lane, is
// shuffled into left and right source pairs and each pair weighted. A wide window is two
// 16-byte halves, bit 4 of the shuffle choosing the half.
template <bool Wide>
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i RowSourcesAvx2(const uint8_t* row, uint32_t start0,
                                                           uint32_t start1, __m256i mask) {
    const __m256i low = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start1)), 1);
    __m256i pairs = _mm256_shuffle_epi8(low, mask);
    if constexpr (Wide) {
        const __m256i high = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start0 + 16))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start1 + 16)), 1);
        pairs =
            _mm256_blendv_epi8(pairs, _mm256_shuffle_epi8(high, mask), _mm256_slli_epi16(mask, 3));
    }
    return pairs;
}

template <bool Wide>
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i RowPairsAvx2(const uint8_t* row, uint32_t start0,
                                                         uint32_t start1, __m256i mask,
                                                         __m256i weights) {
    // At most 255 · 2^6 per pair: no saturation.
    return _mm256_maddubs_epi16(RowSourcesAvx2<Wide>(row, start0, start1, mask), weights);
}

// The finished 16-bit values of two groups; at most 255 · 2^8 before the shift.
template <bool Wide>
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i GroupsAvx2(const uint8_t* r0, const uint8_t* r1,
                                                       const PairColumns& c, uint32_t g, __m256i up,
                                                       __m256i down, __m128i shift, bool twoRows) {
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.masks + 16 * g));
    const __m256i weights =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.weights + 16 * g));
    const uint32_t s0 = c.starts[g], s1 = c.starts[g + 1];
    const __m256i h0 = RowPairsAvx2<Wide>(r0, s0, s1, mask, weights);
    if (!twoRows)
        return _mm256_srl_epi16(h0, shift);
    const __m256i h1 = RowPairsAvx2<Wide>(r1, s0, s1, mask, weights);
    return _mm256_srl_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(h0, up), _mm256_mullo_epi16(h1, down)), shift);
}

// Thirty-two output bytes per step in integers (the second row only where fy is not 0).
template <bool Wide, bool TwoRows>
S120_TARGET_AVX2 void ScalePairsAvx2(const uint8_t* r0, const uint8_t* r1, const WholeLine& w,
                                     const PairColumns& c, uint32_t outBytes, uint8_t* out) {
    const __m256i up = _mm256_set1_epi16(static_cast<int16_t>(w.up));
    const __m256i down = _mm256_set1_epi16(static_cast<int16_t>(w.down));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(w.shift));
    constexpr bool twoRows = TwoRows;
    uint32_t j = 0;
    for (; j + 32 <= outBytes; j += 32) {
        const uint32_t g = j / 8;
        if (c.starts[g] == kNoWindow || c.starts[g + 1] == kNoWindow ||
            c.starts[g + 2] == kNoWindow || c.starts[g + 3] == kNoWindow) {
            ScaleBytesWhole(r0, r1, w, c, j, j + 32, out);
            continue;
        }
        const __m256i a = GroupsAvx2<Wide>(r0, r1, c, g, up, down, shift, twoRows);
        const __m256i b = GroupsAvx2<Wide>(r0, r1, c, g + 2, up, down, shift, twoRows);
        // Lanes: groups g, g + 2 | g + 1, g + 3; the permute puts them in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    ScaleBytesWhole(r0, r1, w, c, j, outBytes, out);
}

// The four sources of a group's eight output bytes as 32-bit integers, from its lane of the two
// rows' shuffled pairs (left, right alternating).
S120_TARGET_AVX2 S120_ALWAYS_INLINE void SplitSourcesAvx2(__m128i pairs0, __m128i pairs1,
                                                          __m256i& p00, __m256i& p01, __m256i& p10,
                                                          __m256i& p11) {
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m128i s0 = _mm_shuffle_epi8(pairs0, split);
    const __m128i s1 = _mm_shuffle_epi8(pairs1, split);
    p00 = _mm256_cvtepu8_epi32(s0);
    p01 = _mm256_cvtepu8_epi32(_mm_srli_si128(s0, 8));
    p10 = _mm256_cvtepu8_epi32(s1);
    p11 = _mm256_cvtepu8_epi32(_mm_srli_si128(s1, 8));
}

// Eight output bytes (from j) by the double formula, their sources from the windows.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m128i GroupDoublesAvx2(__m128i pairs0, __m128i pairs1,
                                                             const ByteColumns& c, uint32_t j,
                                                             __m256d fyUp, __m256d fy,
                                                             bool twoRows) {
    __m256i p00, p01, p10, p11;
    SplitSourcesAvx2(pairs0, pairs1, p00, p01, p10, p11);
    return ScaleEightAvx2(p00, p01, p10, p11, c, j, fyUp, fy, twoRows);
}

// Sixteen output bytes per step by the double formula (the same operations in the same order
// as ScaleLine), their sources shuffled out of each group's window; every group has one.
template <bool Wide, bool TwoRows>
S120_TARGET_AVX2 void ScaleWindowsAvx2(const uint8_t* r0, const uint8_t* r1, double fyValue,
                                       const ByteColumns& c, const PairColumns& windows,
                                       uint32_t outBytes, uint8_t* out) {
    const __m256d fyUp = _mm256_set1_pd(1.0 - fyValue);
    const __m256d fy = _mm256_set1_pd(fyValue);
    constexpr bool twoRows = TwoRows;
    uint32_t j = 0;
    for (; j + 16 <= outBytes; j += 16) {
        const uint32_t g = j / 8;
        const __m256i mask =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(windows.masks + 16 * g));
        const uint32_t s0 = windows.starts[g], s1 = windows.starts[g + 1];
        const __m256i pairs0 = RowSourcesAvx2<Wide>(r0, s0, s1, mask);
        const __m256i pairs1 = twoRows ? RowSourcesAvx2<Wide>(r1, s0, s1, mask) : pairs0;
        const __m128i a = GroupDoublesAvx2(_mm256_castsi256_si128(pairs0),
                                           _mm256_castsi256_si128(pairs1), c, j, fyUp, fy, twoRows);
        const __m128i b =
            GroupDoublesAvx2(_mm256_extracti128_si256(pairs0, 1),
                             _mm256_extracti128_si256(pairs1, 1), c, j + 8, fyUp, fy, twoRows);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(a, b));
    }
    ScaleBytesPlain(r0, r1, fyValue, c, j, outBytes, out);
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
// The 64-byte source windows per 32 output bytes, for the AVX-512 integer loop.
struct StepWindows {
    const uint8_t* indices;  // per step: the permute of the left and right sources
    const uint32_t* starts;  // per step: the two windows' starts, the first kNoWindow if none
    const uint8_t* weights;  // per output byte: left weight, right weight
};

// How the loop forms up · h0 + down · h1 of the two rows: fy is 0 (the first row only), or
// one half (up and down 1), or any other.
enum class StepRows { kOne, kSum, kWeigh };

// The left and right sources of 32 output bytes from one row's windows at a and b.
template <bool TwoWindows>
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i StepSources(const uint8_t* row, uint32_t a,
                                                          uint32_t b, __m512i index) {
    const __m512i first = _mm512_loadu_si512(row + a);
    if constexpr (TwoWindows)
        return _mm512_permutex2var_epi8(first, index, _mm512_loadu_si512(row + b));
    else
        return PermuteBytes(index, first);
}

// Thirty-two output bytes (from step h) as 16-bit values; at most 255 · 2^8 before the shift.
// The weights of bytes outside `inStep` are 0.
template <bool TwoWindows, StepRows Rows>
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i StepAvx512(const uint8_t* r0, const uint8_t* r1,
                                                         const StepWindows& c, uint32_t h,
                                                         __mmask64 inStep, __m512i up, __m512i down,
                                                         __m128i shift) {
    const __m512i index = _mm512_loadu_si512(c.indices + 64 * h);
    const __m512i w = _mm512_maskz_loadu_epi8(inStep, c.weights + 64 * h);
    const uint32_t a = c.starts[2 * h], b = c.starts[2 * h + 1];
    // At most 255 · 2^6 per pair: no saturation.
    const __m512i h0 = _mm512_maddubs_epi16(StepSources<TwoWindows>(r0, a, b, index), w);
    if constexpr (Rows == StepRows::kOne)
        return _mm512_srl_epi16(h0, shift);
    const __m512i h1 = _mm512_maddubs_epi16(StepSources<TwoWindows>(r1, a, b, index), w);
    if constexpr (Rows == StepRows::kSum)
        return _mm512_srl_epi16(_mm512_add_epi16(h0, h1), shift);
    return _mm512_srl_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(h0, up), _mm512_mullo_epi16(h1, down)), shift);
}

// Sixty-four output bytes per step in integers, the last step masked. The columns are taken
// by value: the stores cannot alias them.
template <bool TwoWindows, StepRows Rows>
S120_TARGET_AVX512 void ScalePairsAvx512(const uint8_t* r0, const uint8_t* r1, const WholeLine& w,
                                         const PairColumns& pairs, const StepWindows c,
                                         uint32_t outBytes, uint8_t* out) {
    const __m512i up = _mm512_set1_epi16(static_cast<int16_t>(w.up));
    const __m512i down = _mm512_set1_epi16(static_cast<int16_t>(w.down));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(w.shift));
    const __mmask64 all = ~__mmask64{0};
    // The 64-bit lanes of two packed steps in output order.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    uint32_t j = 0;
    for (; j + 64 <= outBytes; j += 64) {
        const uint32_t h = j / 32;
        if (c.starts[2 * h] == kNoWindow || c.starts[2 * h + 2] == kNoWindow) {
            ScaleBytesWhole(r0, r1, w, pairs, j, j + 64, out);
            continue;
        }
        const __m512i x = StepAvx512<TwoWindows, Rows>(r0, r1, c, h, all, up, down, shift);
        const __m512i y = StepAvx512<TwoWindows, Rows>(r0, r1, c, h + 1, all, up, down, shift);
        _mm512_storeu_si512(out + j, _mm512_permutexvar_epi64(order, _mm512_packus_epi16(x, y)));
    }
    for (; j < outBytes; j += 32) {
        const uint32_t h = j / 32;
        const uint32_t count = std::min(outBytes - j, 32u);
        if (c.starts[2 * h] == kNoWindow) {
            ScaleBytesWhole(r0, r1, w, pairs, j, j + count, out);
            continue;
        }
        const __m512i x =
            StepAvx512<TwoWindows, Rows>(r0, r1, c, h, FirstLanes64(2 * count), up, down, shift);
        _mm256_mask_storeu_epi8(out + j, static_cast<__mmask32>(FirstLanes64(count)),
                                _mm512_cvtepi16_epi8(x));
    }
}

// The loop for the windows and the line's row weights.
template <bool TwoWindows>
auto PairsAvx512For(const WholeLine& w) {
    return w.down == 0                ? ScalePairsAvx512<TwoWindows, StepRows::kOne>
           : w.up == 1 && w.down == 1 ? ScalePairsAvx512<TwoWindows, StepRows::kSum>
                                      : ScalePairsAvx512<TwoWindows, StepRows::kWeigh>;
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
// The eight source bytes of a group as 64-bit lanes, picked from its window.
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512d PickEight(__m512i window, __m512i offsets) {
    return _mm512_cvtepi64_pd(
        _mm512_maskz_permutexvar_epi8(__mmask64{0x0101010101010101}, offsets, window));
}

// Eight output bytes per step, their sources picked from a 64-byte window of each row.
S120_TARGET_AVX512 void ScaleBytesAvx512(const uint8_t* r0, const uint8_t* r1, uint32_t rowBytes,
                                         double fyValue, const ByteColumns& c, uint32_t outBytes,
                                         uint8_t* out) {
    const __m512d fyUp = _mm512_set1_pd(1.0 - fyValue);
    const __m512d fy = _mm512_set1_pd(fyValue);
    const bool twoRows = fyValue != 0.0;
    uint32_t j = 0;
    for (; j + 8 <= outBytes; j += 8) {
        const uint32_t start = c.windowStarts[j / 8];
        if (start == kNoWindow) {
            ScaleBytesPlain(r0, r1, fyValue, c, j, j + 8, out);
            continue;
        }
        const __mmask64 inRow = FirstLanes64(rowBytes - start);
        const __m512i left = _mm512_cvtepu8_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.windowOffsets + 2 * j)));
        const __m512i right = _mm512_cvtepu8_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.windowOffsets + 2 * j + 8)));
        const __m512d weightLeft = _mm512_loadu_pd(c.weightLeft + j);
        const __m512d weightRight = _mm512_loadu_pd(c.weightRight + j);
        const __m512i w0 = _mm512_maskz_loadu_epi8(inRow, r0 + start);
        __m512d v =
            _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(weightLeft, fyUp), PickEight(w0, left)),
                          _mm512_mul_pd(_mm512_mul_pd(weightRight, fyUp), PickEight(w0, right)));
        if (twoRows) {
            const __m512i w1 = _mm512_maskz_loadu_epi8(inRow, r1 + start);
            v = _mm512_add_pd(v, _mm512_mul_pd(_mm512_mul_pd(weightLeft, fy), PickEight(w1, left)));
            v = _mm512_add_pd(v,
                              _mm512_mul_pd(_mm512_mul_pd(weightRight, fy), PickEight(w1, right)));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j),
                         _mm256_cvtepi32_epi8(_mm512_cvttpd_epi32(v)));
    }
    ScaleBytesPlain(r0, r1, fyValue, c, j, outBytes, out);
}
#endif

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
    const VectorLevel level = byteWeights_.empty() ? VectorLevel::kBaseline : level_;
    const bool pairs = level >= VectorLevel::kAvx2 && !pairWeights_.empty();
#if defined(S120_HAVE_AVX512_PATH)
    const StepWindows stepWindows{stepIndices_.data(), stepStarts_.data(), pairWeights_.data()};
    const bool steps = pairs && level >= VectorLevel::kAvx512 && !stepStarts_.empty();
#endif
    // The double formula's sources by window shuffles when every group has its window (and
    // the AVX-512 loop is not to be used), else by gathers.
    const bool windowed = level == VectorLevel::kAvx2 && allWindows_;
    for (uint32_t f = 0; f < produced; ++f) {
        uint32_t r0 = 0;
        const double fy = rowWeight(f, r0);
        uint8_t* dst = spare != nullptr && !inPlace(f) ? spare + size_t{f} * outBytes
                                                       : destination + size_t{f} * outBytes;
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
#if defined(S120_HAVE_AVX512_PATH)
            if (steps) {
                const auto scale =
                    twoWindows_ ? PairsAvx512For<true>(whole) : PairsAvx512For<false>(whole);
                scale(row(r0), row(r0 + 1), whole, pairColumns, stepWindows,
                      static_cast<uint32_t>(outBytes), dst);
                continue;
            }
#endif
#if defined(S120_HAVE_AVX2_PATH)
            if (pairs) {
                const bool twoRows = whole.down != 0;
                const auto scale =
                    wideWindows_
                        ? (twoRows ? ScalePairsAvx2<true, true> : ScalePairsAvx2<true, false>)
                        : (twoRows ? ScalePairsAvx2<false, true> : ScalePairsAvx2<false, false>);
                scale(row(r0), row(r0 + 1), whole, pairColumns, static_cast<uint32_t>(outBytes),
                      dst);
                continue;
            }
#endif
            const auto line = bpp == 1   ? WholeLineFor<1>(columnBits_)
                              : bpp == 3 ? WholeLineFor<3>(columnBits_)
                                         : WholeLineFor<0>(columnBits_);
            line(row(r0), row(r0 + 1), whole, columns_.data(), rightWeights_.data(), outPixels, dst,
                 bpp);
            continue;
        }
#if defined(S120_HAVE_AVX512_PATH)
        if (level >= VectorLevel::kAvx512) {
            ScaleBytesAvx512(row(r0), row(r0 + 1), lineBytes_, fy, byteColumns,
                             static_cast<uint32_t>(outBytes), dst);
            continue;
        }
#endif
#if defined(S120_HAVE_AVX2_PATH)
        if (windowed) {
            // The second row's terms only where fy is not 0.
            const auto scale =
                wideWindows_
                    ? (fy != 0.0 ? ScaleWindowsAvx2<true, true> : ScaleWindowsAvx2<true, false>)
                    : (fy != 0.0 ? ScaleWindowsAvx2<false, true> : ScaleWindowsAvx2<false, false>);
            scale(row(r0), row(r0 + 1), fy, byteColumns, pairColumns,
                  static_cast<uint32_t>(outBytes), dst);
            continue;
        }
        if (level >= VectorLevel::kAvx2) {
            ScaleBytesAvx2(row(r0), row(r0 + 1), fy, byteColumns, static_cast<uint32_t>(outBytes),
                           dst);
            continue;
        }
#endif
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
