#include "image/line_filters.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    if (lines == 0 || n == 0) return 0;
    if (primed_ && (n != lineBytes_ || bytesPerPixel != bytesPerPixel_)) Reset();
    if (!primed_) {
        if (!Prime(n, bytesPerPixel)) return lines;  // passes through unfiltered
        // The first line is repeated above itself.
        std::memcpy(rows_.data(), block, n);
        rowsSeen_ = 1;
    }

    // Line t of the column (carried lines first) arrives in slot t mod 3; once three lines are
    // there the middle one is filtered into the first block line not yet written. That block
    // line has already been copied into the slots, so writing it loses nothing.
    uint32_t produced = 0;
    for (uint32_t i = 0; i < lines; ++i) {
        const uint64_t t = rowsSeen_++;
        uint8_t* line = block + size_t{i} * n;
        std::memcpy(rows_.data() + (t % 3) * n, line, n);
        if (t < 2) continue;
        const uint8_t* above = rows_.data() + ((t - 2) % 3) * n;
        const uint8_t* centre = rows_.data() + ((t - 1) % 3) * n;
        FilterLine(above, centre, rows_.data() + (t % 3) * n,
                   block + size_t{produced} * n, n, bytesPerPixel_, scratch_.data(),
                   delivered_ == 0 && produced == 0);
        ++produced;
    }
    delivered_ += produced;
    return produced;
}

// Sums of the three lines per byte position.
static void ColumnSums(const uint8_t* __restrict a, const uint8_t* __restrict c,
                       const uint8_t* __restrict b, uint16_t* __restrict sums, uint32_t n) {
    for (uint32_t j = 0; j < n; ++j) sums[j] = static_cast<uint16_t>(a[j] + c[j] + b[j]);
}

// The nine-byte sum at j, with the line's ends standing in for missing neighbours.
static inline uint32_t EdgeSum(const uint16_t* sums, uint32_t j, uint32_t n, uint32_t bpp) {
    const uint32_t left = j < bpp ? j : j - bpp;
    const uint32_t right = j + bpp >= n ? j : j + bpp;
    return uint32_t{sums[left]} + sums[j] + sums[right];
}

// s / 9, truncated, for s up to 9 × 255: 7282 / 65536 exceeds 1/9 by 1/294912, which adds
// less than 0.01 to s / 9 and so never carries a fraction of at most 8/9 past an integer.
static inline uint32_t DivideBy9(uint32_t s) { return (s * 7282u) >> 16; }

void ShadowFilter::FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                              uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums, bool) {
    ColumnSums(above, centre, below, sums, n);
    const uint32_t innerEnd = n > bpp ? n - bpp : 0;
    const uint32_t innerBegin = bpp < innerEnd ? bpp : innerEnd;
    for (uint32_t j = 0; j < innerBegin; ++j) {
        out[j] = static_cast<uint8_t>(ShadowLevel(DivideBy9(EdgeSum(sums, j, n, bpp)), centre[j]));
    }
    uint32_t j = innerBegin;
#if defined(__SSE2__)
    // Eight bytes per step in 16-bit lanes; every value stays below 2^15.
    {
        const __m128i nine = _mm_set1_epi16(7282);
        const __m128i zero = _mm_setzero_si128();
        const __m128i limit29 = _mm_set1_epi16(29);
        const __m128i limit17 = _mm_set1_epi16(17);
        const __m128i limit11 = _mm_set1_epi16(11);
        const __m128i limit5 = _mm_set1_epi16(5);
        auto select = [](__m128i mask, __m128i a, __m128i b) {
            return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
        };
        for (; j + 8 <= innerEnd; j += 8) {
            const __m128i sum = _mm_add_epi16(
                _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j - bpp)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j + bpp)));
            const __m128i m = _mm_mulhi_epu16(sum, nine);
            const __m128i c = _mm_unpacklo_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(centre + j)), zero);
            const __m128i c3 = _mm_add_epi16(_mm_add_epi16(c, c), c);
            const __m128i m3 = _mm_add_epi16(_mm_add_epi16(m, m), m);
            const __m128i dark = _mm_srli_epi16(_mm_add_epi16(m3, c), 2);
            const __m128i mid = _mm_srli_epi16(_mm_add_epi16(m, c), 1);
            const __m128i light = _mm_srli_epi16(_mm_add_epi16(m, c3), 2);
            __m128i v = select(_mm_cmpgt_epi16(m, limit29), c, light);
            v = select(_mm_cmpgt_epi16(m, limit17), v, mid);
            v = select(_mm_cmpgt_epi16(m, limit11), v, dark);
            v = select(_mm_cmpgt_epi16(m, limit5), v, m);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(v, zero));
        }
    }
#endif
    for (; j < innerEnd; ++j) {
        const uint32_t m = DivideBy9(uint32_t{sums[j - bpp]} + sums[j] + sums[j + bpp]);
        out[j] = static_cast<uint8_t>(ShadowLevel(m, centre[j]));
    }
    for (uint32_t j = innerEnd > innerBegin ? innerEnd : innerBegin; j < n; ++j) {
        out[j] = static_cast<uint8_t>(ShadowLevel(DivideBy9(EdgeSum(sums, j, n, bpp)), centre[j]));
    }
}

void MeanFilter::FilterLine(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                            uint8_t* out, uint32_t n, uint32_t bpp, uint16_t* sums, bool) {
    ColumnSums(above, centre, below, sums, n);
    const uint32_t innerEnd = n > bpp ? n - bpp : 0;
    const uint32_t innerBegin = bpp < innerEnd ? bpp : innerEnd;
    for (uint32_t j = 0; j < innerBegin; ++j) {
        out[j] = static_cast<uint8_t>(DivideBy9(EdgeSum(sums, j, n, bpp)));
    }
    uint32_t j = innerBegin;
#if defined(__SSE2__)
    {
        const __m128i nine = _mm_set1_epi16(7282);
        const __m128i zero = _mm_setzero_si128();
        for (; j + 8 <= innerEnd; j += 8) {
            const __m128i sum = _mm_add_epi16(
                _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j - bpp)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j + bpp)));
            const __m128i m = _mm_mulhi_epu16(sum, nine);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(m, zero));
        }
    }
#endif
    for (; j < innerEnd; ++j) {
        out[j] = static_cast<uint8_t>(DivideBy9(uint32_t{sums[j - bpp]} + sums[j] + sums[j + bpp]));
    }
    for (uint32_t j = innerEnd > innerBegin ? innerEnd : innerBegin; j < n; ++j) {
        out[j] = static_cast<uint8_t>(DivideBy9(EdgeSum(sums, j, n, bpp)));
    }
}

bool RegistrationFilter::Prepare(MemoryService& memory, uint32_t n) {
    if (!weights_.Allocate(memory, size_t{3} * n)) return false;
    // Phase j mod 3: (a + 6c + b) / 8, (3c + 5b) / 8, (5a + 3c) / 8.
    static constexpr uint8_t kWeights[3][3] = {{1, 6, 1}, {0, 3, 5}, {5, 3, 0}};
    for (uint32_t j = 0; j < n; ++j) {
        weights_[j] = kWeights[j % 3][0];
        weights_[n + j] = kWeights[j % 3][1];
        weights_[2 * size_t{n} + j] = kWeights[j % 3][2];
    }
    return true;
}

void RegistrationFilter::FilterLine(const uint8_t* __restrict above,
                                    const uint8_t* __restrict centre,
                                    const uint8_t* __restrict below, uint8_t* __restrict out,
                                    uint32_t n, uint32_t, uint16_t*, bool firstLine) {
    if (firstLine) {
        // The scan's first finished line is the line below it, unfiltered.
        std::memcpy(out, below, n);
        return;
    }
    const uint8_t* __restrict wa = weights_.data();
    const uint8_t* __restrict wc = wa + n;
    const uint8_t* __restrict wb = wc + n;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t v = (uint32_t{wa[j]} * above[j] + uint32_t{wc[j]} * centre[j] +
                            uint32_t{wb[j]} * below[j]) >>
                           3;
        out[j] = static_cast<uint8_t>(v);
    }
}

}  // namespace s120
