#include "pipeline/line_filters.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/cpu_features.h"
#include "pipeline/x86/avx512/byte_lookup_avx512.h"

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

// The loops below are written so that the compiler vectorises them; builds without SSE2 filter
// with them (see the wrappers further down).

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

// The nine-byte sum at j straight from the three lines, with the line's ends standing in for
// missing neighbours.
inline uint32_t NineByteSum(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint32_t j,
                            uint32_t n, uint32_t bpp) {
    const uint32_t left = j < bpp ? j : j - bpp;
    const uint32_t right = j + bpp >= n ? j : j + bpp;
    uint32_t sum = 0;
    for (const uint8_t* row : {a, c, b})
        sum += uint32_t{row[left]} + row[j] + row[right];
    return sum;
}

// Bytes [begin, end) one at a time: the line's ends, and lines too short for a vector step.
template <bool Shadow>
void PlainBytes(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t begin,
                uint32_t end, uint32_t n, uint32_t bpp) {
    for (uint32_t j = begin; j < end; ++j) {
        const uint16_t m = DivideBy9(NineByteSum(a, c, b, j, n, bpp));
        out[j] = static_cast<uint8_t>(Shadow ? ShadowLevel(m, c[j]) : m);
    }
}

// The registration filter's bytes [begin, end) one at a time.
inline void PlainRegistration(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                              uint32_t begin, uint32_t end) {
    for (uint32_t j = begin; j < end; ++j) {
        const uint8_t* w = kWeights[j % 3];
        out[j] = static_cast<uint8_t>((w[0] * a[j] + w[1] * c[j] + w[2] * b[j]) >> 3);
    }
}

// The vector loops below work on whole bytes without widening them:
//
// - The 3 × 3 sums are formed in the 16-bit words the bytes pair into: a sum of the upper bytes
//   alone (each word shifted down), and a sum of the whole words, which wraps, but less the
//   upper bytes' sum shifted up leaves exactly the sum of the lower bytes (below 2^16). Each is
//   divided by 9 as DivideBy9 does, and the two means (at most 255) are put back into their
//   bytes: nothing is shuffled, so the means come out in place.
// - With neighbours at ±1 (one byte per pixel) the loads at −1 and +1 pair the centre bytes
//   the other way round: the upper bytes of the words at −1 are the centre's lower bytes and
//   the lower bytes of the words at +1 the centre's upper bytes. So the lower bytes' sum is the
//   lower bytes at −1 plus the centre column, and the upper bytes' sum the centre column plus
//   the upper bytes at +1: two of the six column sums need not be formed.
// - The shadow and registration levels are nested floor averages: (3m + c) / 4 is
//   ((m + c) / 2 + m) / 2 and (m + 3c) / 4 is ((m + c) / 2 + c) / 2, every division truncated
//   (an integer added to a truncated half truncates as the exact half would); (a + 6c + b) / 8
//   is (((a + b) / 2 + c) / 2 + c) / 2, (3c + 5b) / 8 is (((b + c) / 2 + c) / 2 + b) / 2 and
//   (5a + 3c) / 8 likewise with a. A truncated average (x + y) / 2 is the complement of the
//   rounded-up byte average of ~x and ~y, so the complements go through the averages and
//   only the result is complemented back.
// - Each line's inner bytes [bpp, n − bpp) go in whole steps, the last one moved back to end
//   with them (it writes some bytes a second time, with the same values); the line's ends, and
//   lines without a whole step, are filtered one byte at a time.
// - In the shadow filter, where all nine bytes around every position of a step are 30 or more,
//   so is their mean (nine times 30, divided by 9), and the step passes its centre bytes as
//   they are. Those bytes are the three lines' bytes from j − bpp to the step's end + bpp, which
//   the loads at −bpp and +bpp alone cover (for bpp up to half the step): six byte minimums.

// The registration phase masks (all ones where a byte's position j has j mod 3 = 0, and where
// it is 1) of a step whose first byte has phase p.
struct PhaseMasks {
    alignas(32) uint8_t bytes[3][2][32];
    constexpr PhaseMasks() : bytes() {
        for (uint32_t p = 0; p < 3; ++p) {
            for (uint32_t k = 0; k < 32; ++k) {
                bytes[p][0][k] = (p + k) % 3 == 0 ? 0xFF : 0;
                bytes[p][1][k] = (p + k) % 3 == 1 ? 0xFF : 0;
            }
        }
    }
};
constexpr PhaseMasks kPhaseMasks;

// The mean filter keeps the column sums (the three lines added per byte position) of a stretch
// of the line in the scratch words, split by the parity of the position: even[x] is the sum at
// 2x, odd[x] the sum at 2x + 1. A step of W output bytes from an even position 2x then adds
// the sums of W / 2 even outputs, and of W / 2 odd ones, from three places each (the even and
// odd sums at x and the neighbours' sums beside them), and divides by 9 as Means128 does:
// fewer operations per byte than nine loads, and still no shuffles. Each step of the column
// sums goes over W bytes from an even position; the line's last step is moved back to the
// even position W or W + 1 bytes before its end, and an odd line's last sum is added alone.
// Lines are done in stretches of kMeanStretch bytes, so that the sums are read back from
// the first-level cache however long the line.
constexpr uint32_t kMeanStretch = 2048;

// Where a step's sums lie: the output bytes [first, last + W) go in steps of W from first (the
// last one from `last`), both even. For the output 2x, with k = x − first / 2, the even
// outputs' sums of the left neighbours, the centre and the right neighbours are at
// evenLeft[k], evenCentre[k] and evenRight[k]; likewise for the odd outputs 2x + 1.
struct MeanPlan {
    bool vector = false;  // false: the line is too short for a step
    uint32_t first = 0;
    uint32_t last = 0;
    uint16_t* even = nullptr;
    uint16_t* odd = nullptr;
    const uint16_t* evenLeft = nullptr;
    const uint16_t* evenCentre = nullptr;
    const uint16_t* evenRight = nullptr;
    const uint16_t* oddLeft = nullptr;
    const uint16_t* oddCentre = nullptr;
    const uint16_t* oddRight = nullptr;
};

inline MeanPlan PlanMean(uint32_t n, uint32_t bpp, uint32_t width, uint16_t* sums) {
    MeanPlan plan;
    plan.first = (bpp + 1) & ~1u;
    if (n <= bpp || n - bpp < plan.first + width)
        return plan;
    plan.vector = true;
    plan.last = (n - bpp - width) & ~1u;
    plan.even = sums;
    plan.odd = sums + (n + 1) / 2;
    const uint32_t x = plan.first / 2;  // at least bpp / 2 + 1 for an odd bpp
    const uint32_t h = bpp / 2;
    plan.evenCentre = plan.even + x;
    plan.oddCentre = plan.odd + x;
    if (bpp % 2 == 0) {
        // Neighbours at ±bpp share the output's parity.
        plan.evenLeft = plan.even + (x - h);
        plan.evenRight = plan.even + (x + h);
        plan.oddLeft = plan.odd + (x - h);
        plan.oddRight = plan.odd + (x + h);
    } else {
        // 2x − bpp is odd entry x − h − 1, 2x + bpp odd entry x + h; 2x + 1 − bpp is even entry
        // x − h, 2x + 1 + bpp even entry x + h + 1.
        plan.evenLeft = plan.odd + (x - h - 1);
        plan.evenRight = plan.odd + (x + h);
        plan.oddLeft = plan.even + (x - h);
        plan.oddRight = plan.even + (x + h + 1);
    }
    return plan;
}

#if defined(__SSE2__)
inline __m128i Load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store128(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// y where mask is set, x elsewhere.
inline __m128i Select128(__m128i mask, __m128i x, __m128i y) {
    return _mm_or_si128(_mm_and_si128(mask, y), _mm_andnot_si128(mask, x));
}

// The nine bytes around each of the 16 positions from j on: the lines above, at and below, each
// at −bpp, 0 and +bpp; the centre bytes are v[4]. The loads are written out and the step's
// helpers always inlined: at -O2 GCC keeps a loop over the rows and the step out of line, with
// the nine vectors in memory.
S120_ALWAYS_INLINE void LoadNeighbourhood128(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                             uint32_t j, uint32_t bpp, __m128i v[9]) {
    v[0] = Load128(a + j - bpp);
    v[1] = Load128(a + j);
    v[2] = Load128(a + j + bpp);
    v[3] = Load128(c + j - bpp);
    v[4] = Load128(c + j);
    v[5] = Load128(c + j + bpp);
    v[6] = Load128(b + j - bpp);
    v[7] = Load128(b + j);
    v[8] = Load128(b + j + bpp);
}

S120_ALWAYS_INLINE __m128i Means128(const __m128i v[9]) {
    auto upper = [](__m128i x) { return _mm_srli_epi16(x, 8); };
    const __m128i words = _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(v[0], v[1]), _mm_add_epi16(v[2], v[3])),
        _mm_add_epi16(_mm_add_epi16(v[4], v[5]), _mm_add_epi16(_mm_add_epi16(v[6], v[7]), v[8])));
    const __m128i high = _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(upper(v[0]), upper(v[1])),
                      _mm_add_epi16(upper(v[2]), upper(v[3]))),
        _mm_add_epi16(_mm_add_epi16(upper(v[4]), upper(v[5])),
                      _mm_add_epi16(_mm_add_epi16(upper(v[6]), upper(v[7])), upper(v[8]))));
    const __m128i low = _mm_sub_epi16(words, _mm_slli_epi16(high, 8));
    const __m128i reciprocal = _mm_set1_epi16(7282);
    return _mm_or_si128(_mm_mulhi_epu16(low, reciprocal),
                        _mm_slli_epi16(_mm_mulhi_epu16(high, reciprocal), 8));
}

// Means128 for neighbours at ±1 byte.
S120_ALWAYS_INLINE __m128i AdjacentMeans128(const __m128i v[9]) {
    auto upper = [](__m128i x) { return _mm_srli_epi16(x, 8); };
    const __m128i centreUpper = _mm_add_epi16(_mm_add_epi16(upper(v[1]), upper(v[4])), upper(v[7]));
    const __m128i centreLower = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(v[1], v[4]), v[7]),
                                              _mm_slli_epi16(centreUpper, 8));
    const __m128i leftLower = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(v[0], v[3]), v[6]),
                                            _mm_slli_epi16(centreLower, 8));
    const __m128i rightUpper = _mm_add_epi16(_mm_add_epi16(upper(v[2]), upper(v[5])), upper(v[8]));
    const __m128i centre = _mm_add_epi16(centreLower, centreUpper);
    const __m128i reciprocal = _mm_set1_epi16(7282);
    return _mm_or_si128(
        _mm_mulhi_epu16(_mm_add_epi16(leftLower, centre), reciprocal),
        _mm_slli_epi16(_mm_mulhi_epu16(_mm_add_epi16(centre, rightUpper), reciprocal), 8));
}

// ShadowLevel of means m and centre bytes c in every lane.
S120_ALWAYS_INLINE __m128i ShadowBytes128(__m128i m, __m128i c) {
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i mn = _mm_xor_si128(m, ones);
    const __m128i cn = _mm_xor_si128(c, ones);
    const __m128i half = _mm_avg_epu8(mn, cn);     // ~((m + c) / 2)
    const __m128i dark = _mm_avg_epu8(half, mn);   // ~((3m + c) / 4)
    const __m128i light = _mm_avg_epu8(half, cn);  // ~((m + 3c) / 4)
    // Means from 30 up count as 30, so that the signed byte compares hold.
    const __m128i level = _mm_min_epu8(m, _mm_set1_epi8(30));
    __m128i v = Select128(_mm_cmpgt_epi8(_mm_set1_epi8(30), level), cn, light);
    v = Select128(_mm_cmpgt_epi8(_mm_set1_epi8(18), level), v, half);
    v = Select128(_mm_cmpgt_epi8(_mm_set1_epi8(12), level), v, dark);
    v = Select128(_mm_cmpgt_epi8(_mm_set1_epi8(6), level), v, mn);
    return _mm_xor_si128(v, ones);
}

template <bool Adjacent>
S120_ALWAYS_INLINE void ShadowStep128(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                      uint8_t* out, uint32_t j, uint32_t bpp) {
    __m128i v[9];
    LoadNeighbourhood128(a, c, b, j, bpp, v);
    const __m128i low = _mm_min_epu8(
        _mm_min_epu8(_mm_min_epu8(v[0], v[2]), _mm_min_epu8(v[3], v[5])), _mm_min_epu8(v[6], v[8]));
    const __m128i short30 = _mm_subs_epu8(_mm_set1_epi8(30), low);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(short30, _mm_setzero_si128())) == 0xFFFF) {
        Store128(out + j, v[4]);
        return;
    }
    Store128(out + j, ShadowBytes128(Adjacent ? AdjacentMeans128(v) : Means128(v), v[4]));
}

template <bool Adjacent>
void ShadowInner128(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                    uint32_t innerBegin, uint32_t innerEnd, uint32_t bpp) {
    uint32_t j = innerBegin;
    for (; j + 16 <= innerEnd; j += 16)
        ShadowStep128<Adjacent>(a, c, b, out, j, bpp);
    if (j < innerEnd)
        ShadowStep128<Adjacent>(a, c, b, out, innerEnd - 16, bpp);
}

void ShadowLineBase(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
                    uint32_t bpp, uint16_t*) {
    const uint32_t innerEnd = n > bpp ? n - bpp : 0;
    const uint32_t innerBegin = bpp < innerEnd ? bpp : innerEnd;
    if (innerEnd - innerBegin < 16 || bpp > 8)
        return PlainBytes<true>(a, c, b, out, 0, n, n, bpp);
    if (bpp == 1)
        ShadowInner128<true>(a, c, b, out, innerBegin, innerEnd, 1);
    else
        ShadowInner128<false>(a, c, b, out, innerBegin, innerEnd, bpp);
    PlainBytes<true>(a, c, b, out, 0, innerBegin, n, bpp);
    PlainBytes<true>(a, c, b, out, innerEnd, n, n, bpp);
}

inline __m128i LoadWords128(const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The column sums of the 16 positions from the even position s on.
inline void ColumnSums128(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint32_t s,
                          const MeanPlan& plan) {
    const __m128i va = Load128(a + s), vc = Load128(c + s), vb = Load128(b + s);
    const __m128i odd = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(va, 8), _mm_srli_epi16(vc, 8)),
                                      _mm_srli_epi16(vb, 8));
    // The word sums wrap, but less the odd bytes' sums they leave the even ones' (below 2^16).
    const __m128i even =
        _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(va, vc), vb), _mm_slli_epi16(odd, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.even + s / 2), even);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.odd + s / 2), odd);
}

// The 16 means from the even position q on.
inline void MeanStep128(uint8_t* out, uint32_t q, const MeanPlan& plan) {
    const size_t k = (q - plan.first) / 2;
    const __m128i even = _mm_add_epi16(
        _mm_add_epi16(LoadWords128(plan.evenLeft + k), LoadWords128(plan.evenCentre + k)),
        LoadWords128(plan.evenRight + k));
    const __m128i odd = _mm_add_epi16(
        _mm_add_epi16(LoadWords128(plan.oddLeft + k), LoadWords128(plan.oddCentre + k)),
        LoadWords128(plan.oddRight + k));
    const __m128i reciprocal = _mm_set1_epi16(7282);
    Store128(out + q, _mm_or_si128(_mm_mulhi_epu16(even, reciprocal),
                                   _mm_slli_epi16(_mm_mulhi_epu16(odd, reciprocal), 8)));
}

void MeanLineBase(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
                  uint32_t bpp, uint16_t* sums) {
    constexpr uint32_t kWidth = 16;
    const MeanPlan plan = PlanMean(n, bpp, kWidth, sums);
    if (!plan.vector)
        return PlainBytes<false>(a, c, b, out, 0, n, n, bpp);
    uint32_t summed = 0;
    const uint32_t end = plan.last + kWidth;
    for (uint32_t q = plan.first; q < end;) {
        const uint32_t stretchEnd = q + kMeanStretch < end ? q + kMeanStretch : end;
        const uint32_t wanted = stretchEnd + bpp;
        for (; summed < wanted && summed + kWidth <= n; summed += kWidth)
            ColumnSums128(a, c, b, summed, plan);
        if (summed < wanted) {
            ColumnSums128(a, c, b, (n - kWidth) & ~1u, plan);
            if (n % 2 != 0)
                sums[(n - 1) / 2] = static_cast<uint16_t>(a[n - 1] + c[n - 1] + b[n - 1]);
            summed = n;
        }
        for (; q + kWidth <= stretchEnd; q += kWidth)
            MeanStep128(out, q, plan);
        if (q < stretchEnd) {
            MeanStep128(out, stretchEnd - kWidth, plan);
            q = stretchEnd;
        }
    }
    PlainBytes<false>(a, c, b, out, 0, plan.first, n, bpp);
    PlainBytes<false>(a, c, b, out, end, n, n, bpp);
}

inline __m128i PhaseMask128(uint32_t phase, uint32_t which) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kPhaseMasks.bytes[phase][which]));
}

// 16 registration bytes from j on; phase0 and phase1 mark the bytes of phase 0 and 1.
inline void RegistrationStep128(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                                uint8_t* out, uint32_t j, __m128i phase0, __m128i phase1) {
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i a = _mm_xor_si128(Load128(above + j), ones);
    const __m128i c = _mm_xor_si128(Load128(centre + j), ones);
    const __m128i b = _mm_xor_si128(Load128(below + j), ones);
    // Phase 0: ((a + b) / 2 + c) / 2 + c; phase 1: ((b + c) / 2 + c) / 2 + b; phase 2: the
    // same with a; each sum halved.
    const __m128i first = Select128(phase1, a, b);
    const __m128i second = Select128(phase0, c, b);
    const __m128i last = Select128(phase0, first, c);
    const __m128i v = _mm_avg_epu8(last, _mm_avg_epu8(c, _mm_avg_epu8(first, second)));
    Store128(out + j, _mm_xor_si128(v, ones));
}

void RegistrationLineBase(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                          uint8_t* out, uint32_t n) {
    if (n < 16)
        return PlainRegistration(above, centre, below, out, 0, n);
    // Steps of 16 bytes from phases 0, 1 and 2 in turn.
    const __m128i p0[3] = {PhaseMask128(0, 0), PhaseMask128(1, 0), PhaseMask128(2, 0)};
    const __m128i p1[3] = {PhaseMask128(0, 1), PhaseMask128(1, 1), PhaseMask128(2, 1)};
    uint32_t j = 0;
    for (; j + 48 <= n; j += 48) {
        RegistrationStep128(above, centre, below, out, j, p0[0], p1[0]);
        RegistrationStep128(above, centre, below, out, j + 16, p0[1], p1[1]);
        RegistrationStep128(above, centre, below, out, j + 32, p0[2], p1[2]);
    }
    for (; j + 16 <= n; j += 16)
        RegistrationStep128(above, centre, below, out, j, p0[j % 3], p1[j % 3]);
    if (j < n) {
        const uint32_t last = n - 16;
        RegistrationStep128(above, centre, below, out, last, p0[last % 3], p1[last % 3]);
    }
}
#else
void ShadowLineBase(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
                    uint32_t bpp, uint16_t* sums) {
    NeighbourhoodLine<true, PlainInner<true> >(a, c, b, out, n, bpp, sums);
}
void MeanLineBase(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out, uint32_t n,
                  uint32_t bpp, uint16_t* sums) {
    NeighbourhoodLine<false, PlainInner<false> >(a, c, b, out, n, bpp, sums);
}
void WeightedLineBase(const uint8_t* wa, const uint8_t* wc, const uint8_t* wb, const uint8_t* a,
                      const uint8_t* c, const uint8_t* b, uint8_t* out, size_t n) {
    WeightedLine(wa, wc, wb, a, c, b, out, n);
}
#endif

#if defined(S120_HAVE_AVX2_PATH)
// The loops above, 32 bytes per step.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
S120_TARGET_AVX2 S120_ALWAYS_INLINE void Store256(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE void LoadNeighbourhood256(const uint8_t* a, const uint8_t* c,
                                                              const uint8_t* b, uint32_t j,
                                                              uint32_t bpp, __m256i v[9]) {
    v[0] = Load256(a + j - bpp);
    v[1] = Load256(a + j);
    v[2] = Load256(a + j + bpp);
    v[3] = Load256(c + j - bpp);
    v[4] = Load256(c + j);
    v[5] = Load256(c + j + bpp);
    v[6] = Load256(b + j - bpp);
    v[7] = Load256(b + j);
    v[8] = Load256(b + j + bpp);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Upper256(__m256i x) {
    return _mm256_srli_epi16(x, 8);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Means256(const __m256i v[9]) {
    const __m256i words = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(v[0], v[1]), _mm256_add_epi16(v[2], v[3])),
        _mm256_add_epi16(_mm256_add_epi16(v[4], v[5]),
                         _mm256_add_epi16(_mm256_add_epi16(v[6], v[7]), v[8])));
    const __m256i high = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(Upper256(v[0]), Upper256(v[1])),
                         _mm256_add_epi16(Upper256(v[2]), Upper256(v[3]))),
        _mm256_add_epi16(
            _mm256_add_epi16(Upper256(v[4]), Upper256(v[5])),
            _mm256_add_epi16(_mm256_add_epi16(Upper256(v[6]), Upper256(v[7])), Upper256(v[8]))));
    const __m256i low = _mm256_sub_epi16(words, _mm256_slli_epi16(high, 8));
    const __m256i reciprocal = _mm256_set1_epi16(7282);
    return _mm256_or_si256(_mm256_mulhi_epu16(low, reciprocal),
                           _mm256_slli_epi16(_mm256_mulhi_epu16(high, reciprocal), 8));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i AdjacentMeans256(const __m256i v[9]) {
    const __m256i centreUpper =
        _mm256_add_epi16(_mm256_add_epi16(Upper256(v[1]), Upper256(v[4])), Upper256(v[7]));
    const __m256i centreLower = _mm256_sub_epi16(
        _mm256_add_epi16(_mm256_add_epi16(v[1], v[4]), v[7]), _mm256_slli_epi16(centreUpper, 8));
    const __m256i leftLower = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(v[0], v[3]), v[6]),
                                               _mm256_slli_epi16(centreLower, 8));
    const __m256i rightUpper =
        _mm256_add_epi16(_mm256_add_epi16(Upper256(v[2]), Upper256(v[5])), Upper256(v[8]));
    const __m256i centre = _mm256_add_epi16(centreLower, centreUpper);
    const __m256i reciprocal = _mm256_set1_epi16(7282);
    return _mm256_or_si256(
        _mm256_mulhi_epu16(_mm256_add_epi16(leftLower, centre), reciprocal),
        _mm256_slli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(centre, rightUpper), reciprocal), 8));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i ShadowBytes256(__m256i m, __m256i c) {
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i mn = _mm256_xor_si256(m, ones);
    const __m256i cn = _mm256_xor_si256(c, ones);
    const __m256i half = _mm256_avg_epu8(mn, cn);
    const __m256i dark = _mm256_avg_epu8(half, mn);
    const __m256i light = _mm256_avg_epu8(half, cn);
    const __m256i level = _mm256_min_epu8(m, _mm256_set1_epi8(30));
    __m256i v = _mm256_blendv_epi8(cn, light, _mm256_cmpgt_epi8(_mm256_set1_epi8(30), level));
    v = _mm256_blendv_epi8(v, half, _mm256_cmpgt_epi8(_mm256_set1_epi8(18), level));
    v = _mm256_blendv_epi8(v, dark, _mm256_cmpgt_epi8(_mm256_set1_epi8(12), level));
    v = _mm256_blendv_epi8(v, mn, _mm256_cmpgt_epi8(_mm256_set1_epi8(6), level));
    return _mm256_xor_si256(v, ones);
}

template <bool Adjacent>
S120_TARGET_AVX2 S120_ALWAYS_INLINE void ShadowStep256(const uint8_t* a, const uint8_t* c,
                                                       const uint8_t* b, uint8_t* out, uint32_t j,
                                                       uint32_t bpp) {
    __m256i v[9];
    LoadNeighbourhood256(a, c, b, j, bpp, v);
    const __m256i low =
        _mm256_min_epu8(_mm256_min_epu8(_mm256_min_epu8(v[0], v[2]), _mm256_min_epu8(v[3], v[5])),
                        _mm256_min_epu8(v[6], v[8]));
    const __m256i short30 = _mm256_subs_epu8(_mm256_set1_epi8(30), low);
    if (_mm256_testz_si256(short30, short30)) {
        Store256(out + j, v[4]);
        return;
    }
    Store256(out + j, ShadowBytes256(Adjacent ? AdjacentMeans256(v) : Means256(v), v[4]));
}

template <bool Adjacent>
S120_TARGET_AVX2 S120_ALWAYS_INLINE void ShadowInner256(const uint8_t* a, const uint8_t* c,
                                                        const uint8_t* b, uint8_t* out,
                                                        uint32_t innerBegin, uint32_t innerEnd,
                                                        uint32_t bpp) {
    uint32_t j = innerBegin;
    for (; j + 32 <= innerEnd; j += 32)
        ShadowStep256<Adjacent>(a, c, b, out, j, bpp);
    if (j < innerEnd)
        ShadowStep256<Adjacent>(a, c, b, out, innerEnd - 32, bpp);
}

S120_TARGET_AVX2 void ShadowLineAvx2(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                     uint8_t* out, uint32_t n, uint32_t bpp, uint16_t*) {
    const uint32_t innerEnd = n > bpp ? n - bpp : 0;
    const uint32_t innerBegin = bpp < innerEnd ? bpp : innerEnd;
    if (innerEnd - innerBegin < 32 || bpp > 16)
        return PlainBytes<true>(a, c, b, out, 0, n, n, bpp);
    if (bpp == 1)
        ShadowInner256<true>(a, c, b, out, innerBegin, innerEnd, 1);
    else
        ShadowInner256<false>(a, c, b, out, innerBegin, innerEnd, bpp);
    PlainBytes<true>(a, c, b, out, 0, innerBegin, n, bpp);
    PlainBytes<true>(a, c, b, out, innerEnd, n, n, bpp);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i LoadWords256(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE void ColumnSums256(const uint8_t* a, const uint8_t* c,
                                                       const uint8_t* b, uint32_t s,
                                                       const MeanPlan& plan) {
    const __m256i va = Load256(a + s), vc = Load256(c + s), vb = Load256(b + s);
    const __m256i odd =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(va, 8), _mm256_srli_epi16(vc, 8)),
                         _mm256_srli_epi16(vb, 8));
    // The word sums wrap, but less the odd bytes' sums they leave the even ones' (below 2^16).
    const __m256i even =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(va, vc), vb), _mm256_slli_epi16(odd, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.even + s / 2), even);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.odd + s / 2), odd);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE void MeanStep256(uint8_t* out, uint32_t q,
                                                     const MeanPlan& plan) {
    const size_t k = (q - plan.first) / 2;
    const __m256i even = _mm256_add_epi16(
        _mm256_add_epi16(LoadWords256(plan.evenLeft + k), LoadWords256(plan.evenCentre + k)),
        LoadWords256(plan.evenRight + k));
    const __m256i odd = _mm256_add_epi16(
        _mm256_add_epi16(LoadWords256(plan.oddLeft + k), LoadWords256(plan.oddCentre + k)),
        LoadWords256(plan.oddRight + k));
    const __m256i reciprocal = _mm256_set1_epi16(7282);
    Store256(out + q, _mm256_or_si256(_mm256_mulhi_epu16(even, reciprocal),
                                      _mm256_slli_epi16(_mm256_mulhi_epu16(odd, reciprocal), 8)));
}

// From 96 bytes on the mean filter keeps the column sums in registers as the AVX-512 loop
// does (see there), in 32-byte windows: the neighbours' sums at ±bpp come from the current
// window and the seams, the upper half of the window before or after it beside the lower half
// of the current one (no word crosses the two 128-bit halves, so the seam is put together
// first and each half shifted against it). Each seam is formed once and serves both windows
// beside it. The last two steps go from the 64 bytes before the line's end, the very last with
// nothing after it (counted as 0, which only the line's last bpp bytes would need).
struct Window256 {
    __m256i even;
    __m256i odd;
};

S120_TARGET_AVX2 S120_ALWAYS_INLINE Window256 MakeWindow256(const uint8_t* a, const uint8_t* c,
                                                            const uint8_t* b, uint32_t s) {
    const __m256i va = Load256(a + s), vc = Load256(c + s), vb = Load256(b + s);
    Window256 w;
    w.odd = _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(va, 8), _mm256_srli_epi16(vc, 8)),
                             _mm256_srli_epi16(vb, 8));
    // The word sums wrap, but less the odd bytes' sums they leave the even ones' (below 2^16).
    w.even = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(va, vc), vb),
                              _mm256_slli_epi16(w.odd, 8));
    return w;
}

// The upper half of `before` and the lower half of `after`.
S120_TARGET_AVX2 S120_ALWAYS_INLINE Window256 Seam256(const Window256& before,
                                                      const Window256& after) {
    return {_mm256_permute2x128_si256(before.even, after.even, 0x21),
            _mm256_permute2x128_si256(before.odd, after.odd, 0x21)};
}

// Word i of the words D back from x: x's word i − D, below 0 the word before it.
template <uint32_t D>
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i WordsBack256(__m256i x, __m256i seamBefore) {
    static_assert(D >= 1 && D <= 8);
    return _mm256_alignr_epi8(x, seamBefore, 16 - 2 * D);
}

// Word i of the words D ahead of x: x's word i + D, from 16 on the word after it.
template <uint32_t D>
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i WordsAhead256(__m256i x, __m256i seamAfter) {
    static_assert(D >= 1 && D <= 8);
    return _mm256_alignr_epi8(seamAfter, x, 2 * D);
}

template <uint32_t Bpp>
S120_TARGET_AVX2 S120_ALWAYS_INLINE void MeanWindowStep256(uint8_t* out, uint32_t s,
                                                           const Window256& cur,
                                                           const Window256& back,
                                                           const Window256& ahead) {
    // Even outputs' neighbours: sums of the other parity, one word further back, when bpp is
    // odd; odd outputs' neighbours likewise one word further ahead. With bpp 1 an even
    // output's right neighbour, an odd output's left one, is the odd or even sum beside it.
    constexpr bool kOdd = Bpp % 2 != 0;
    constexpr uint32_t h = Bpp / 2;
    __m256i even, odd;
    if constexpr (Bpp == 1) {
        even = _mm256_add_epi16(_mm256_add_epi16(WordsBack256<1>(cur.odd, back.odd), cur.even),
                                cur.odd);
        odd = _mm256_add_epi16(_mm256_add_epi16(cur.even, cur.odd),
                               WordsAhead256<1>(cur.even, ahead.even));
    } else if constexpr (kOdd) {
        even = _mm256_add_epi16(_mm256_add_epi16(WordsBack256<h + 1>(cur.odd, back.odd), cur.even),
                                WordsAhead256<h>(cur.odd, ahead.odd));
        odd = _mm256_add_epi16(_mm256_add_epi16(WordsBack256<h>(cur.even, back.even), cur.odd),
                               WordsAhead256<h + 1>(cur.even, ahead.even));
    } else {
        even = _mm256_add_epi16(_mm256_add_epi16(WordsBack256<h>(cur.even, back.even), cur.even),
                                WordsAhead256<h>(cur.even, ahead.even));
        odd = _mm256_add_epi16(_mm256_add_epi16(WordsBack256<h>(cur.odd, back.odd), cur.odd),
                               WordsAhead256<h>(cur.odd, ahead.odd));
    }
    const __m256i reciprocal = _mm256_set1_epi16(7282);
    Store256(out + s, _mm256_or_si256(_mm256_mulhi_epu16(even, reciprocal),
                                      _mm256_slli_epi16(_mm256_mulhi_epu16(odd, reciprocal), 8)));
}

// The bytes [0, n) but the line's last bpp, for n from 96 on; the first bpp come out wrong.
template <uint32_t Bpp>
S120_TARGET_AVX2 void MeanWindows256(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                     uint8_t* out, uint32_t n) {
    const Window256 zero = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    Window256 cur = MakeWindow256(a, c, b, 0);
    Window256 back = Seam256(zero, cur);
    uint32_t s = 0;
    for (; s + 64 <= n; s += 32) {
        const Window256 next = MakeWindow256(a, c, b, s + 32);
        const Window256 ahead = Seam256(cur, next);
        MeanWindowStep256<Bpp>(out, s, cur, back, ahead);
        cur = next;
        back = ahead;
    }
    // Now s is above n − 64 and at most n − 32, and cur the window at s.
    if (s < n - 32) {
        const Window256 before = MakeWindow256(a, c, b, n - 96);
        const Window256 at = MakeWindow256(a, c, b, n - 64);
        cur = MakeWindow256(a, c, b, n - 32);
        back = Seam256(at, cur);
        MeanWindowStep256<Bpp>(out, n - 64, at, Seam256(before, at), back);
    }
    MeanWindowStep256<Bpp>(out, n - 32, cur, back, Seam256(cur, zero));
}

S120_TARGET_AVX2 void MeanLineAvx2(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                   uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums) {
    constexpr uint32_t kWidth = 32;
    // The windows' shifts are fixed per pixel size: grey 8 and 16 bits, colour 24 and 48 bits.
    if (n >= 96 && (bpp == 1 || bpp == 2 || bpp == 3 || bpp == 6)) {
        if (bpp == 1)
            MeanWindows256<1>(a, c, b, out, n);
        else if (bpp == 2)
            MeanWindows256<2>(a, c, b, out, n);
        else if (bpp == 3)
            MeanWindows256<3>(a, c, b, out, n);
        else
            MeanWindows256<6>(a, c, b, out, n);
        PlainBytes<false>(a, c, b, out, 0, bpp, n, bpp);
        PlainBytes<false>(a, c, b, out, n - bpp, n, n, bpp);
        return;
    }
    const MeanPlan plan = PlanMean(n, bpp, kWidth, sums);
    if (!plan.vector)
        return PlainBytes<false>(a, c, b, out, 0, n, n, bpp);
    uint32_t summed = 0;
    const uint32_t end = plan.last + kWidth;
    for (uint32_t q = plan.first; q < end;) {
        const uint32_t stretchEnd = q + kMeanStretch < end ? q + kMeanStretch : end;
        const uint32_t wanted = stretchEnd + bpp;
        for (; summed < wanted && summed + kWidth <= n; summed += kWidth)
            ColumnSums256(a, c, b, summed, plan);
        if (summed < wanted) {
            ColumnSums256(a, c, b, (n - kWidth) & ~1u, plan);
            if (n % 2 != 0)
                sums[(n - 1) / 2] = static_cast<uint16_t>(a[n - 1] + c[n - 1] + b[n - 1]);
            summed = n;
        }
        for (; q + kWidth <= stretchEnd; q += kWidth)
            MeanStep256(out, q, plan);
        if (q < stretchEnd) {
            MeanStep256(out, stretchEnd - kWidth, plan);
            q = stretchEnd;
        }
    }
    PlainBytes<false>(a, c, b, out, 0, plan.first, n, bpp);
    PlainBytes<false>(a, c, b, out, end, n, n, bpp);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i PhaseMask256(uint32_t phase, uint32_t which) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kPhaseMasks.bytes[phase][which]));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE void RegistrationStep256(const uint8_t* above,
                                                             const uint8_t* centre,
                                                             const uint8_t* below, uint8_t* out,
                                                             uint32_t j, __m256i phase0,
                                                             __m256i phase1) {
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i a = _mm256_xor_si256(Load256(above + j), ones);
    const __m256i c = _mm256_xor_si256(Load256(centre + j), ones);
    const __m256i b = _mm256_xor_si256(Load256(below + j), ones);
    const __m256i first = _mm256_blendv_epi8(a, b, phase1);
    const __m256i second = _mm256_blendv_epi8(c, b, phase0);
    const __m256i last = _mm256_blendv_epi8(first, c, phase0);
    const __m256i v = _mm256_avg_epu8(last, _mm256_avg_epu8(c, _mm256_avg_epu8(first, second)));
    Store256(out + j, _mm256_xor_si256(v, ones));
}

S120_TARGET_AVX2 void RegistrationLineAvx2(const uint8_t* above, const uint8_t* centre,
                                           const uint8_t* below, uint8_t* out, uint32_t n) {
    if (n < 32)
        return PlainRegistration(above, centre, below, out, 0, n);
    // Steps of 32 bytes from phases 0, 2 and 1 in turn.
    const __m256i p0[3] = {PhaseMask256(0, 0), PhaseMask256(2, 0), PhaseMask256(1, 0)};
    const __m256i p1[3] = {PhaseMask256(0, 1), PhaseMask256(2, 1), PhaseMask256(1, 1)};
    uint32_t j = 0;
    for (; j + 96 <= n; j += 96) {
        RegistrationStep256(above, centre, below, out, j, p0[0], p1[0]);
        RegistrationStep256(above, centre, below, out, j + 32, p0[1], p1[1]);
        RegistrationStep256(above, centre, below, out, j + 64, p0[2], p1[2]);
    }
    for (; j + 32 <= n; j += 32)
        RegistrationStep256(above, centre, below, out, j, PhaseMask256(j % 3, 0),
                            PhaseMask256(j % 3, 1));
    if (j < n) {
        const uint32_t last = n - 32;
        RegistrationStep256(above, centre, below, out, last, PhaseMask256(last % 3, 0),
                            PhaseMask256(last % 3, 1));
    }
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
// The registration as above, 64 bytes per step; the mean and shadow filters from column sums
// kept in registers (below). Byte compares give masks, which select directly. Lines too short
// for the 64-byte steps (two of them for the mean and shadow filters) go to the AVX2 loops.

// ~x. (The compiler forms an xor with all ones as a ternary logic instruction that also reads
// its destination's stale value, a false dependency that chains the steps; with x in all three
// operands the destination is x.)
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i Not512(__m512i x) {
    return _mm512_ternarylogic_epi32(x, x, x, 0x55);
}

S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i ShadowBytes512(__m512i m, __m512i c) {
    const __m512i mn = Not512(m);
    const __m512i cn = Not512(c);
    const __m512i half = _mm512_avg_epu8(mn, cn);
    const __m512i dark = _mm512_avg_epu8(half, mn);
    const __m512i light = _mm512_avg_epu8(half, cn);
    __m512i v = _mm512_mask_mov_epi8(cn, _mm512_cmplt_epu8_mask(m, _mm512_set1_epi8(30)), light);
    v = _mm512_mask_mov_epi8(v, _mm512_cmplt_epu8_mask(m, _mm512_set1_epi8(18)), half);
    v = _mm512_mask_mov_epi8(v, _mm512_cmplt_epu8_mask(m, _mm512_set1_epi8(12)), dark);
    v = _mm512_mask_mov_epi8(v, _mm512_cmplt_epu8_mask(m, _mm512_set1_epi8(6)), mn);
    return Not512(v);
}

// The mean filter, and the shadow filter's dark steps, at 64 bytes per step keep the column
// sums in registers: the even and odd positions' sums of the 64 bytes from s, of the 64 before
// them and of the 64 after, and the neighbours' sums at ±bpp taken from them by word permutes
// (an even output's neighbours have the opposite parity when bpp is odd). Steps start at
// multiples of 64; the first has no bytes before it and the last ones none after the line,
// counted as 0, which only the line's ends, filtered one at a time afterwards, would need.
// A shadow step passes its centre bytes where no line has a byte below 30 from bpp bytes
// before it to bpp bytes after it: those bytes' bits, as masks of the windows.
struct Window512 {
    __m512i even;
    __m512i odd;
    __m512i centre;
    uint64_t dark;  // the shadow filter's positions with a byte below 30 in any line
};

template <bool Shadow>
S120_TARGET_AVX512 S120_ALWAYS_INLINE Window512 MakeWindow512(__m512i va, __m512i vc, __m512i vb) {
    Window512 w;
    w.odd = _mm512_add_epi16(_mm512_add_epi16(_mm512_srli_epi16(va, 8), _mm512_srli_epi16(vc, 8)),
                             _mm512_srli_epi16(vb, 8));
    // The word sums wrap, but less the odd bytes' sums they leave the even ones' (below 2^16).
    w.even = _mm512_sub_epi16(_mm512_add_epi16(_mm512_add_epi16(va, vc), vb),
                              _mm512_slli_epi16(w.odd, 8));
    w.centre = vc;
    w.dark = 0;
    if constexpr (Shadow) {
        w.dark = _mm512_cmplt_epu8_mask(_mm512_min_epu8(_mm512_min_epu8(va, vc), vb),
                                        _mm512_set1_epi8(30));
    }
    return w;
}

// The window of the 64 positions from s, those from n on counted as 0.
template <bool Shadow>
S120_TARGET_AVX512 S120_ALWAYS_INLINE Window512 WindowUpTo512(const uint8_t* a, const uint8_t* c,
                                                              const uint8_t* b, uint32_t s,
                                                              uint32_t n) {
    const __mmask64 lanes = s < n ? FirstLanes64(n - s) : 0;
    return MakeWindow512<Shadow>(_mm512_maskz_loadu_epi8(lanes, a + s),
                                 _mm512_maskz_loadu_epi8(lanes, c + s),
                                 _mm512_maskz_loadu_epi8(lanes, b + s));
}

// Word i of WordsBack512(d) indexes word i − d of the second operand of
// _mm512_permutex2var_epi16 (of the first below 0); of WordsAhead512(d) word i + d of the first
// (of the second from 32 on).
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i WordsAhead512(uint32_t shift) {
    alignas(64) static constexpr uint16_t kIota[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    return _mm512_add_epi16(_mm512_load_si512(kIota),
                            _mm512_set1_epi16(static_cast<int16_t>(shift)));
}
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i WordsBack512(uint32_t shift) {
    return WordsAhead512(32 - shift);
}

// OneByte: bpp is 1, and an even output's right neighbour, an odd output's left one, lies in
// the same word as the output.
template <bool Shadow, bool OddBpp, bool OneByte = false>
S120_TARGET_AVX512 S120_ALWAYS_INLINE void NeighbourhoodLine512(const uint8_t* a, const uint8_t* c,
                                                                const uint8_t* b, uint8_t* out,
                                                                uint32_t n, uint32_t bpp) {
    // Even outputs' neighbours: sums of the other parity, one word further back, when bpp is
    // odd; odd outputs' neighbours likewise one word further ahead.
    const uint32_t h = bpp / 2;
    const __m512i evenBack = WordsBack512(OddBpp ? h + 1 : h);
    const __m512i evenAhead = WordsAhead512(h);
    const __m512i oddBack = WordsBack512(h);
    const __m512i oddAhead = WordsAhead512(OddBpp ? h + 1 : h);
    const __m512i reciprocal = _mm512_set1_epi16(7282);
    auto step = [&](uint32_t s, const Window512& prev, const Window512& cur, const Window512& next,
                    __mmask64 lanes) S120_TARGET_AVX512 {
        if constexpr (Shadow) {
            // Below 30 in the step, in its last bpp bytes before or its first bpp after.
            const uint64_t near = cur.dark | prev.dark >> (64 - bpp) | next.dark << (64 - bpp);
            if (near == 0) {
                _mm512_mask_storeu_epi8(out + s, lanes, cur.centre);
                return;
            }
        }
        const __m512i ep = OddBpp ? prev.odd : prev.even, ec = OddBpp ? cur.odd : cur.even,
                      en = OddBpp ? next.odd : next.even;
        const __m512i op = OddBpp ? prev.even : prev.odd, oc = OddBpp ? cur.even : cur.odd,
                      on = OddBpp ? next.even : next.odd;
        const __m512i even = _mm512_add_epi16(
            _mm512_add_epi16(_mm512_permutex2var_epi16(ep, evenBack, ec), cur.even),
            OneByte ? ec : _mm512_permutex2var_epi16(ec, evenAhead, en));
        const __m512i odd = _mm512_add_epi16(
            _mm512_add_epi16(OneByte ? oc : _mm512_permutex2var_epi16(op, oddBack, oc), cur.odd),
            _mm512_permutex2var_epi16(oc, oddAhead, on));
        const __m512i means =
            _mm512_or_si512(_mm512_mulhi_epu16(even, reciprocal),
                            _mm512_slli_epi16(_mm512_mulhi_epu16(odd, reciprocal), 8));
        _mm512_mask_storeu_epi8(out + s, lanes, Shadow ? ShadowBytes512(means, cur.centre) : means);
    };
    const __m512i zero = _mm512_setzero_si512();
    Window512 prev = MakeWindow512<Shadow>(zero, zero, zero);
    Window512 cur =
        MakeWindow512<Shadow>(_mm512_loadu_si512(a), _mm512_loadu_si512(c), _mm512_loadu_si512(b));
    uint32_t s = 0;
    auto window = [&](uint32_t at) S120_TARGET_AVX512 {
        return MakeWindow512<Shadow>(_mm512_loadu_si512(a + at), _mm512_loadu_si512(c + at),
                                     _mm512_loadu_si512(b + at));
    };
    // Three steps at a time with the windows' roles rotated instead of copied: at -O2 GCC
    // otherwise joins the paths of a passed and a filtered step before the copies, a jump and
    // register moves more per step.
    for (; s + 256 <= n; s += 192) {
        const Window512 next = window(s + 64);
        step(s, prev, cur, next, ~__mmask64{0});
        prev = window(s + 128);
        step(s + 64, cur, next, prev, ~__mmask64{0});
        cur = window(s + 192);
        step(s + 128, next, prev, cur, ~__mmask64{0});
    }
    for (; s + 128 <= n; s += 64) {
        const Window512 next = window(s + 64);
        step(s, prev, cur, next, ~__mmask64{0});
        prev = cur;
        cur = next;
    }
    for (; s < n - bpp; s += 64) {
        const Window512 next = WindowUpTo512<Shadow>(a, c, b, s + 64, n);
        step(s, prev, cur, next, FirstLanes64(n - s));
        prev = cur;
        cur = next;
    }
}

S120_TARGET_AVX512 void MeanLineAvx512(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                       uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums) {
    if (n < 128 || bpp > 32)
        return MeanLineAvx2(a, c, b, out, n, bpp, sums);
    if (bpp == 1)
        NeighbourhoodLine512<false, true, true>(a, c, b, out, n, 1);
    else if (bpp % 2 != 0)
        NeighbourhoodLine512<false, true>(a, c, b, out, n, bpp);
    else
        NeighbourhoodLine512<false, false>(a, c, b, out, n, bpp);
    PlainBytes<false>(a, c, b, out, 0, bpp, n, bpp);
    PlainBytes<false>(a, c, b, out, n - bpp, n, n, bpp);
}

S120_TARGET_AVX512 void ShadowLineAvx512(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                                         uint8_t* out, uint32_t n, uint32_t bpp) {
    if (n < 128 || bpp > 32)
        return ShadowLineAvx2(a, c, b, out, n, bpp, nullptr);
    if (bpp == 1)
        NeighbourhoodLine512<true, true, true>(a, c, b, out, n, 1);
    else if (bpp % 2 != 0)
        NeighbourhoodLine512<true, true>(a, c, b, out, n, bpp);
    else
        NeighbourhoodLine512<true, false>(a, c, b, out, n, bpp);
    PlainBytes<true>(a, c, b, out, 0, bpp, n, bpp);
    PlainBytes<true>(a, c, b, out, n - bpp, n, n, bpp);
}

// The registration phase masks of a 64-byte step whose first byte has phase p: bit k where
// (p + k) mod 3 is 0, and where it is 1.
constexpr uint64_t PhaseBits64(uint32_t p, uint32_t which) {
    uint64_t bits = 0;
    for (uint32_t k = 0; k < 64; ++k)
        bits |= uint64_t{(p + k) % 3 == which} << k;
    return bits;
}

S120_TARGET_AVX512 S120_ALWAYS_INLINE void RegistrationStep512(const uint8_t* above,
                                                               const uint8_t* centre,
                                                               const uint8_t* below, uint8_t* out,
                                                               uint32_t j, __mmask64 phase0,
                                                               __mmask64 phase1) {
    const __m512i a = Not512(_mm512_loadu_si512(above + j));
    const __m512i c = Not512(_mm512_loadu_si512(centre + j));
    const __m512i b = Not512(_mm512_loadu_si512(below + j));
    const __m512i first = _mm512_mask_mov_epi8(a, phase1, b);
    const __m512i second = _mm512_mask_mov_epi8(c, phase0, b);
    const __m512i last = _mm512_mask_mov_epi8(first, phase0, c);
    const __m512i v = _mm512_avg_epu8(last, _mm512_avg_epu8(c, _mm512_avg_epu8(first, second)));
    _mm512_storeu_si512(out + j, Not512(v));
}

S120_TARGET_AVX512 void RegistrationLineAvx512(const uint8_t* above, const uint8_t* centre,
                                               const uint8_t* below, uint8_t* out, uint32_t n) {
    if (n < 64)
        return RegistrationLineAvx2(above, centre, below, out, n);
    // Steps of 64 bytes from phases 0, 1 and 2 in turn.
    constexpr __mmask64 p0[3] = {PhaseBits64(0, 0), PhaseBits64(1, 0), PhaseBits64(2, 0)};
    constexpr __mmask64 p1[3] = {PhaseBits64(0, 1), PhaseBits64(1, 1), PhaseBits64(2, 1)};
    uint32_t j = 0;
    for (; j + 192 <= n; j += 192) {
        RegistrationStep512(above, centre, below, out, j, p0[0], p1[0]);
        RegistrationStep512(above, centre, below, out, j + 64, p0[1], p1[1]);
        RegistrationStep512(above, centre, below, out, j + 128, p0[2], p1[2]);
    }
    for (; j + 64 <= n; j += 64)
        RegistrationStep512(above, centre, below, out, j, p0[j % 3], p1[j % 3]);
    if (j < n) {
        const uint32_t last = n - 64;
        RegistrationStep512(above, centre, below, out, last, p0[last % 3], p1[last % 3]);
    }
}
#endif

}  // namespace

bool ShadowFilter::NeedsScratch() const {
#if defined(__SSE2__)
    return false;  // every level sums the neighbourhoods in registers
#else
    return true;
#endif
}

void ShadowFilter::FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                              uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums, bool) {
#if defined(S120_HAVE_AVX512_PATH)
    if (level() >= VectorLevel::kAvx512)
        return ShadowLineAvx512(above, centre, below, out, n, bpp);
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
#if defined(__SSE2__)
    // The vector loops take the weights from the byte phases.
    (void)memory;
    (void)n;
#else
    if (!weights_.Allocate(memory, size_t{3} * n))
        return false;
    for (uint32_t j = 0; j < n; ++j) {
        weights_[j] = kWeights[j % 3][0];
        weights_[n + j] = kWeights[j % 3][1];
        weights_[2 * size_t{n} + j] = kWeights[j % 3][2];
    }
#endif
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
#if defined(S120_HAVE_AVX512_PATH)
    if (level() >= VectorLevel::kAvx512)
        return RegistrationLineAvx512(above, centre, below, out, n);
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level() >= VectorLevel::kAvx2)
        return RegistrationLineAvx2(above, centre, below, out, n);
#endif
#if defined(__SSE2__)
    RegistrationLineBase(above, centre, below, out, n);
#else
    const uint8_t* wa = weights_.data();
    WeightedLineBase(wa, wa + n, wa + 2 * size_t{n}, above, centre, below, out, n);
#endif
}

}  // namespace s120
