#include "image/line_filters.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/byte_lookup.h"
#include "image/cpu_features.h"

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

// The registration filter's weights of the lines above, at and below, by byte position j mod 3:
// (a + 6c + b) / 8, (3c + 5b) / 8, (5a + 3c) / 8.
constexpr uint8_t kWeights[3][3] = {{1, 6, 1}, {0, 3, 5}, {5, 3, 0}};

// The weights of a Width-byte register whose first byte has phase p, in the order the vector
// loops unpack the lines within each 128-bit half: above and below paired (low and high
// halves), the centre widened to 16 bits (low and high halves).
template <uint32_t Width>
struct UnpackedWeights {
    alignas(64) uint8_t aboveBelowLo[3][Width];
    alignas(64) uint8_t aboveBelowHi[3][Width];
    alignas(64) uint8_t centreLo[3][Width];
    alignas(64) uint8_t centreHi[3][Width];
    constexpr UnpackedWeights() : aboveBelowLo(), aboveBelowHi(), centreLo(), centreHi() {
        for (uint32_t p = 0; p < 3; ++p) {
            for (uint32_t half = 0; half < Width / 16; ++half) {
                for (uint32_t m = 0; m < 8; ++m) {
                    const uint8_t* lo = kWeights[(p + 16 * half + m) % 3];
                    const uint8_t* hi = kWeights[(p + 16 * half + 8 + m) % 3];
                    aboveBelowLo[p][16 * half + 2 * m] = lo[0];
                    aboveBelowLo[p][16 * half + 2 * m + 1] = lo[2];
                    aboveBelowHi[p][16 * half + 2 * m] = hi[0];
                    aboveBelowHi[p][16 * half + 2 * m + 1] = hi[2];
                    centreLo[p][16 * half + 2 * m] = lo[1];
                    centreHi[p][16 * half + 2 * m] = hi[1];
                }
            }
        }
    }
};

// The loops below are written so that the compiler vectorises them; each is compiled for the
// baseline and, where available, for AVX2 and AVX-512 (see the wrappers further down).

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

// s / 9, truncated, for s up to 9 × 255: 7282 / 65536 exceeds 1/9 by 1/294912, which adds
// less than 0.01 to s / 9 and so never carries a fraction of at most 8/9 past an integer.
inline uint16_t DivideBy9(uint32_t s) {
    return static_cast<uint16_t>((s * 7282u) >> 16);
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

// The line's ends, with their own column sums (the inner bytes are done).
S120_ALWAYS_INLINE void ShadowEnds(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                   uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums,
                                   uint32_t innerBegin, uint32_t innerEnd) {
    const uint32_t leftSums = innerBegin + bpp < n ? innerBegin + bpp : n;
    ColumnSums(a, c, b, sums, leftSums);
    const uint32_t rightFirst = innerEnd > bpp ? innerEnd - bpp : 0;
    ColumnSums(a + rightFirst, c + rightFirst, b + rightFirst, sums + rightFirst, n - rightFirst);
    for (uint32_t e = 0; e < innerBegin; ++e)
        out[e] = static_cast<uint8_t>(ShadowLevel(DivideBy9(EdgeSum(sums, e, n, bpp)), c[e]));
    for (uint32_t e = innerEnd > innerBegin ? innerEnd : innerBegin; e < n; ++e)
        out[e] = static_cast<uint8_t>(ShadowLevel(DivideBy9(EdgeSum(sums, e, n, bpp)), c[e]));
}

#if defined(__SSE2__)
// Where all nine bytes around every position of a step are 30 or more, so is their mean (nine
// times 30, divided by 9), and the shadow filter passes the centre bytes as they are: such a
// step takes nine byte minimums instead of the sums. Every other step sums its columns and
// filters as usual. 16 bytes per step here; the wider loops below do the same.
void ShadowLineBase(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
                    uint32_t bpp, uint16_t* sums) {
    const uint32_t innerEnd = n > bpp ? n - bpp : 0;
    const uint32_t innerBegin = bpp < innerEnd ? bpp : innerEnd;
    const __m128i light = _mm_set1_epi8(30);
    auto load = [](const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    uint32_t j = innerBegin;
    for (; j + 16 <= innerEnd; j += 16) {
        __m128i low = _mm_min_epu8(load(a + j), load(b + j));
        for (const uint8_t* row : {a, c, b})
            low = _mm_min_epu8(low, _mm_min_epu8(load(row + j - bpp), load(row + j + bpp)));
        const __m128i centre = load(c + j);
        low = _mm_min_epu8(low, centre);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(low, light), low)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), centre);
            continue;
        }
        ColumnSums(a + j - bpp, c + j - bpp, b + j - bpp, sums + j - bpp, 16 + 2 * bpp);
        InnerBytes<true>(sums, c, out, j, j + 16, bpp);
    }
    if (j < innerEnd) {
        ColumnSums(a + j - bpp, c + j - bpp, b + j - bpp, sums + j - bpp, n - (j - bpp));
        InnerBytes<true>(sums, c, out, j, innerEnd, bpp);
    }
    ShadowEnds(a, c, b, out, n, bpp, sums, innerBegin, innerEnd);
}
#else
void ShadowLineBase(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
                    uint32_t bpp, uint16_t* sums) {
    NeighbourhoodLine<true, PlainInner<true>>(a, c, b, out, n, bpp, sums);
}
#endif
void MeanLineBase(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
                  uint32_t bpp, uint16_t* sums) {
    NeighbourhoodLine<false, PlainInner<false>>(a, c, b, out, n, bpp, sums);
}
void WeightedLineBase(const uint8_t* wa, const uint8_t* wc, const uint8_t* wb, const uint8_t* a,
                      const uint8_t* c, const uint8_t* b, uint8_t* out, size_t n) {
    WeightedLine(wa, wc, wb, a, c, b, out, n);
}

#if defined(S120_HAVE_AVX2_PATH)
// The shadow filter's inner bytes, sixteen at a time. Where all sixteen means are 30 or more
// (every light area) the centre bytes pass as they are.
S120_TARGET_AVX2 void ShadowInnerAvx2(const uint16_t* sums, const uint8_t* centre, uint8_t* out,
                                      uint32_t begin, uint32_t end, uint32_t bpp) {
    const __m256i nine = _mm256_set1_epi16(7282);
    const __m256i limit30 = _mm256_set1_epi16(30);
    const __m256i limit18 = _mm256_set1_epi16(18);
    const __m256i limit12 = _mm256_set1_epi16(12);
    const __m256i limit6 = _mm256_set1_epi16(6);
    uint32_t j = begin;
    for (; j + 16 <= end; j += 16) {
        const __m256i sum = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + j - bpp)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + j))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + j + bpp)));
        const __m256i m = _mm256_mulhi_epu16(sum, nine);
        const __m128i c8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + j));
        const __m256i below30 = _mm256_cmpgt_epi16(limit30, m);
        if (_mm256_testz_si256(below30, below30)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), c8);
            continue;
        }
        const __m256i c = _mm256_cvtepu8_epi16(c8);
        const __m256i m3 = _mm256_add_epi16(_mm256_add_epi16(m, m), m);
        const __m256i c3 = _mm256_add_epi16(_mm256_add_epi16(c, c), c);
        const __m256i dark = _mm256_srli_epi16(_mm256_add_epi16(m3, c), 2);
        const __m256i mid = _mm256_srli_epi16(_mm256_add_epi16(m, c), 1);
        const __m256i light = _mm256_srli_epi16(_mm256_add_epi16(m, c3), 2);
        __m256i v = _mm256_blendv_epi8(c, light, below30);
        v = _mm256_blendv_epi8(v, mid, _mm256_cmpgt_epi16(limit18, m));
        v = _mm256_blendv_epi8(v, dark, _mm256_cmpgt_epi16(limit12, m));
        v = _mm256_blendv_epi8(v, m, _mm256_cmpgt_epi16(limit6, m));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm256_castsi256_si128(packed));
    }
    InnerBytes<true>(sums, centre, out, j, end, bpp);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i LoadBytes32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Where all nine bytes around every position of a step are 30 or more, so is their mean (nine
// times 30, divided by 9), and the shadow filter passes the centre bytes as they are: such a
// step takes nine byte minimums instead of the sums. Every other step sums its columns and
// filters as usual. 32 bytes per step.
S120_TARGET_AVX2 void ShadowLineAvx2(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                     uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums) {
    const uint32_t innerEnd = n > bpp ? n - bpp : 0;
    const uint32_t innerBegin = bpp < innerEnd ? bpp : innerEnd;
    const __m256i light = _mm256_set1_epi8(30);
    uint32_t j = innerBegin;
    for (; j + 32 <= innerEnd; j += 32) {
        __m256i low = _mm256_min_epu8(LoadBytes32(a + j), LoadBytes32(b + j));
        for (const uint8_t* row : {a, c, b}) {
            low = _mm256_min_epu8(low, LoadBytes32(row + j - bpp));
            low = _mm256_min_epu8(low, LoadBytes32(row + j + bpp));
        }
        const __m256i centre = LoadBytes32(c + j);
        low = _mm256_min_epu8(low, centre);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(low, light), low)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), centre);
            continue;
        }
        ColumnSums(a + j - bpp, c + j - bpp, b + j - bpp, sums + j - bpp, 32 + 2 * bpp);
        ShadowInnerAvx2(sums, c, out, j, j + 32, bpp);
    }
    if (j < innerEnd) {
        ColumnSums(a + j - bpp, c + j - bpp, b + j - bpp, sums + j - bpp, n - (j - bpp));
        ShadowInnerAvx2(sums, c, out, j, innerEnd, bpp);
    }
    ShadowEnds(a, c, b, out, n, bpp, sums, innerBegin, innerEnd);
}
S120_TARGET_AVX2 void MeanLineAvx2(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                   uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums) {
    NeighbourhoodLine<false, PlainInner<false>>(a, c, b, out, n, bpp, sums);
}
// The registration filter, 32 bytes per step: the bytes of the lines above and below paired
// and multiplied by their weights and added in one step (the products and sums stay below
// 2^11), the centre line widened and multiplied; the unpacking and the final pack work within
// 128-bit halves alike, so the bytes come out in order.
constexpr UnpackedWeights<32> kWeights32;

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Load32(const uint8_t* bytes) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

S120_TARGET_AVX2 void RegistrationLineAvx2(const uint8_t* above, const uint8_t* centre,
                                           const uint8_t* below, uint8_t* out, uint32_t n) {
    const __m256i zero = _mm256_setzero_si256();
    uint32_t j = 0;
    uint32_t phase = 0;
    for (; j + 32 <= n; j += 32, phase = (phase + 2) % 3) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + j));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + j));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + j));
        const __m256i lo = _mm256_add_epi16(
            _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b),
                                 Load32(kWeights32.aboveBelowLo[phase])),
            _mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), Load32(kWeights32.centreLo[phase])));
        const __m256i hi = _mm256_add_epi16(
            _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b),
                                 Load32(kWeights32.aboveBelowHi[phase])),
            _mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), Load32(kWeights32.centreHi[phase])));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + j),
            _mm256_packus_epi16(_mm256_srli_epi16(lo, 3), _mm256_srli_epi16(hi, 3)));
    }
    for (; j < n; ++j) {
        const uint8_t* w = kWeights[j % 3];
        out[j] = static_cast<uint8_t>((w[0] * above[j] + w[1] * centre[j] + w[2] * below[j]) >> 3);
    }
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
// The shadow filter's inner bytes, 32 at a time, as ShadowInnerAvx2.
S120_TARGET_AVX512 void ShadowInnerAvx512(const uint16_t* sums, const uint8_t* centre, uint8_t* out,
                                          uint32_t begin, uint32_t end, uint32_t bpp) {
    const __m512i nine = _mm512_set1_epi16(7282);
    const __m512i limit30 = _mm512_set1_epi16(30);
    const __m512i limit18 = _mm512_set1_epi16(18);
    const __m512i limit12 = _mm512_set1_epi16(12);
    const __m512i limit6 = _mm512_set1_epi16(6);
    uint32_t j = begin;
    for (; j + 32 <= end; j += 32) {
        const __m512i sum = _mm512_add_epi16(
            _mm512_add_epi16(_mm512_loadu_si512(sums + j - bpp), _mm512_loadu_si512(sums + j)),
            _mm512_loadu_si512(sums + j + bpp));
        const __m512i m = _mm512_mulhi_epu16(sum, nine);
        const __m256i c8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + j));
        const __mmask32 below30 = _mm512_cmplt_epu16_mask(m, limit30);
        if (below30 == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), c8);
            continue;
        }
        const __m512i c = _mm512_cvtepu8_epi16(c8);
        const __m512i m3 = _mm512_add_epi16(_mm512_add_epi16(m, m), m);
        const __m512i c3 = _mm512_add_epi16(_mm512_add_epi16(c, c), c);
        const __m512i dark = _mm512_srli_epi16(_mm512_add_epi16(m3, c), 2);
        const __m512i mid = _mm512_srli_epi16(_mm512_add_epi16(m, c), 1);
        const __m512i light = _mm512_srli_epi16(_mm512_add_epi16(m, c3), 2);
        __m512i v = _mm512_mask_mov_epi16(c, below30, light);
        v = _mm512_mask_mov_epi16(v, _mm512_cmplt_epu16_mask(m, limit18), mid);
        v = _mm512_mask_mov_epi16(v, _mm512_cmplt_epu16_mask(m, limit12), dark);
        v = _mm512_mask_mov_epi16(v, _mm512_cmplt_epu16_mask(m, limit6), m);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm512_cvtepi16_epi8(v));
    }
    InnerBytes<true>(sums, centre, out, j, end, bpp);
}

// As ShadowLineAvx2, 64 bytes per step.
S120_TARGET_AVX512 void ShadowLineAvx512(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                         uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums) {
    const uint32_t innerEnd = n > bpp ? n - bpp : 0;
    const uint32_t innerBegin = bpp < innerEnd ? bpp : innerEnd;
    const __m512i light = _mm512_set1_epi8(30);
    uint32_t j = innerBegin;
    for (; j + 64 <= innerEnd; j += 64) {
        __m512i low = _mm512_loadu_si512(c + j);
        for (const uint8_t* row : {a, c, b}) {
            low = _mm512_min_epu8(low, _mm512_loadu_si512(row + j - bpp));
            low = _mm512_min_epu8(low, _mm512_loadu_si512(row + j + bpp));
        }
        low = _mm512_min_epu8(
            low, _mm512_min_epu8(_mm512_loadu_si512(a + j), _mm512_loadu_si512(b + j)));
        if (_mm512_cmpge_epu8_mask(low, light) == ~__mmask64{0}) {
            _mm512_storeu_si512(out + j, _mm512_loadu_si512(c + j));
            continue;
        }
        ColumnSums(a + j - bpp, c + j - bpp, b + j - bpp, sums + j - bpp, 64 + 2 * bpp);
        ShadowInnerAvx512(sums, c, out, j, j + 64, bpp);
    }
    if (j < innerEnd) {
        ColumnSums(a + j - bpp, c + j - bpp, b + j - bpp, sums + j - bpp, n - (j - bpp));
        ShadowInnerAvx512(sums, c, out, j, innerEnd, bpp);
    }
    ShadowEnds(a, c, b, out, n, bpp, sums, innerBegin, innerEnd);
}
S120_TARGET_AVX512 void MeanLineAvx512(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                       uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums) {
    NeighbourhoodLine<false, PlainInner<false>>(a, c, b, out, n, bpp, sums);
}
// The registration filter, 64 bytes per step, as RegistrationLineAvx2.
constexpr UnpackedWeights<64> kWeights64;

S120_TARGET_AVX512 void RegistrationLineAvx512(const uint8_t* above, const uint8_t* centre,
                                               const uint8_t* below, uint8_t* out, uint32_t n) {
    const __m512i zero = _mm512_setzero_si512();
    uint32_t phase = 0;
    for (uint32_t j = 0; j < n; j += 64, phase = (phase + 1) % 3) {
        const __mmask64 lanes = FirstLanes64(n - j);
        const __m512i a = _mm512_maskz_loadu_epi8(lanes, above + j);
        const __m512i c = _mm512_maskz_loadu_epi8(lanes, centre + j);
        const __m512i b = _mm512_maskz_loadu_epi8(lanes, below + j);
        const __m512i lo = _mm512_add_epi16(
            _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b),
                                 _mm512_load_si512(kWeights64.aboveBelowLo[phase])),
            _mm512_mullo_epi16(_mm512_unpacklo_epi8(c, zero),
                               _mm512_load_si512(kWeights64.centreLo[phase])));
        const __m512i hi = _mm512_add_epi16(
            _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b),
                                 _mm512_load_si512(kWeights64.aboveBelowHi[phase])),
            _mm512_mullo_epi16(_mm512_unpackhi_epi8(c, zero),
                               _mm512_load_si512(kWeights64.centreHi[phase])));
        _mm512_mask_storeu_epi8(
            out + j, lanes,
            _mm512_packus_epi16(_mm512_srli_epi16(lo, 3), _mm512_srli_epi16(hi, 3)));
    }
}
#endif

}  // namespace

void ShadowFilter::FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                              uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums, bool) {
#if defined(S120_HAVE_AVX512_PATH)
    if (level() >= VectorLevel::kAvx512)
        return ShadowLineAvx512(above, centre, below, out, n, bpp, sums);
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level() >= VectorLevel::kAvx2)
        return ShadowLineAvx2(above, centre, below, out, n, bpp, sums);
#endif
    ShadowLineBase(above, centre, below, out, n, bpp, sums);
}

void MeanFilter::FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                            uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums, bool) {
#if defined(S120_HAVE_AVX512_PATH)
    if (level() >= VectorLevel::kAvx512)
        return MeanLineAvx512(above, centre, below, out, n, bpp, sums);
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level() >= VectorLevel::kAvx2)
        return MeanLineAvx2(above, centre, below, out, n, bpp, sums);
#endif
    MeanLineBase(above, centre, below, out, n, bpp, sums);
}

bool RegistrationFilter::Prepare(MemoryService& memory, uint32_t n) {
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
                                    const uint8_t* below, uint8_t* out, uint32_t n, uint32_t,
                                    uint16_t*, bool firstLine) {
    if (firstLine) {
        // The scan's first finished line is the line below it, unfiltered.
        std::memcpy(out, below, n);
        return;
    }
    const uint8_t* wa = weights_.data();
    const uint8_t* wc = wa + n;
    const uint8_t* wb = wc + n;
#if defined(S120_HAVE_AVX512_PATH)
    if (level() >= VectorLevel::kAvx512)
        return RegistrationLineAvx512(above, centre, below, out, n);
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level() >= VectorLevel::kAvx2)
        return RegistrationLineAvx2(above, centre, below, out, n);
#endif
    WeightedLineBase(wa, wc, wb, above, centre, below, out, n);
}

}  // namespace s120
