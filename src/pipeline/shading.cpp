#include "pipeline/shading.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/cpu_features.h"
namespace s120 {

uint32_t ShadedSamplesPerLine(uint32_t lineBytes, bool colour, uint32_t bytesPerSample) {
    const uint32_t kept = colour ? 48 : 16;
    const uint32_t units = colour ? lineBytes / 3 : lineBytes;
    if (units <= 16)
        return 0;
    const uint32_t shadedBytes = lineBytes - kept;
    return bytesPerSample == 2 ? shadedBytes / 2 : shadedBytes;
}

bool ShadingCorrection::Prepare(const ShadingTables& tables, uint32_t bytesPerSample) {
    const size_t n = tables.entries;
    // 16-bit samples need only the dark levels in float, 8-bit ones the estimate's slopes and
    // offsets too.
    const size_t levelCount = bytesPerSample == 2 ? n : 3 * n;
    if (!gains_.empty() && key_.size() == 2 * n && levels_.size() == levelCount &&
        std::memcmp(key_.data(), tables.dark, n * sizeof(uint16_t)) == 0 &&
        std::memcmp(key_.data() + n, tables.white, n * sizeof(uint16_t)) == 0) {
        return true;
    }
    if (!gains_.Allocate(memory_, n) || !levels_.Allocate(memory_, levelCount) ||
        !key_.Allocate(memory_, 2 * n)) {
        Reset();
        return false;
    }
    std::memcpy(key_.data(), tables.dark, n * sizeof(uint16_t));
    std::memcpy(key_.data() + n, tables.white, n * sizeof(uint16_t));
    // The vector loops' fits and limits are computed again when next needed.
    fits_.Release();
    unfitted_.Release();
    unfittedCount_ = 0;
    fitsTried_ = false;
    limits_.Release();
    shiftedDarks_.Release();
    limitsTried_ = false;
    for (size_t k = 0; k < n; ++k) {
        const double gain = ShadingGain(tables.dark[k], tables.white[k]);
        gains_[k] = gain;
        levels_[k] = static_cast<float>(tables.dark[k]);
        if (levelCount == n)
            continue;
        // The 8-bit estimate: q = byte × gain + c, scaled by 4096, plus 1 (see below). A gain
        // too steep for the estimate's error bound gets an integer q, so every sample of its
        // position takes the exact path.
        const double c = 2.0 - static_cast<double>(tables.dark[k]) * gain / 256.0;
        const bool estimable = 510.0 * gain + std::fabs(c) + 257.0 <= 2048.0;
        levels_[n + k] = estimable ? static_cast<float>(4096.0 * gain) : 0.0f;
        levels_[2 * n + k] = estimable ? static_cast<float>(4096.0 * c + 1.0) : 4096.0f;
    }
    return true;
}

void ShadingCorrection::Reset() {
    gains_.Release();
    levels_.Release();
    key_.Release();
    fits_.Release();
    unfitted_.Release();
    unfittedCount_ = 0;
    fitsTried_ = false;
    limits_.Release();
    shiftedDarks_.Release();
    limitsTried_ = false;
}

namespace {

// The tables of a strip of samples: dark levels (exact in float), gains, and the scaled slope
// and offset of the quick 8-bit estimate; for the vector loops the strip's integer fits and its
// entries without one (positions within the strip, ascending).
struct StripTables {
    const float* darks;
    const double* gains;
    const float* slopes;
    const float* offsets;
    const uint32_t* fits = nullptr;
    const uint32_t* unfitted = nullptr;
    uint32_t unfittedCount = 0;
};

// 8-bit samples: the output byte is floor(q) for q = byte × gain + 2 - dark × gain / 256 (2
// where q <= 0, 255 above), except where the double formula's rounding could decide
// otherwise: where q lies within 1/4096 of an integer. The vector loops first estimate
// s = 4096 q + 1 in float from the scaled slope and offset (each rounded once, then the product
// and the sum): for q from -1 to 257 that errs by at most 2^-24 (510 gain + |offset| + 257) in
// units of 1/4096, which the tables keep below 1/2. i = floor(s) then holds floor(q) in its
// upper bits unless its lower 12 bits are 0 or 1, where q may lie within 1/4096 of an integer;
// a step with such a lane is computed exactly in double instead. So every byte is the double
// formula's. Outside that range a doubtful lane only costs the exact path.
constexpr int32_t kEstimateShift = 12;
constexpr int32_t kDoubtfulBits = (1 << kEstimateShift) - 2;  // lower bits 0 or 1: doubtful

// The byte of the double formula for one sample.
uint32_t ExactByte(int64_t byte, double dark, double gain) {
    return ShadedLevel(static_cast<double>(byte * 256), dark, gain, dark * gain) >> 8;
}

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    const int64_t q = a / b;
    return a % b != 0 && a < 0 ? q - 1 : q;
}
int64_t CeilDiv(int64_t a, int64_t b) {
    return -FloorDiv(-a, b);
}

// An exact integer form of one entry's 8-bit correction (the vector loops): the byte of
// sample b is 2 below `first`, else min(255, (multiplier × min(b, last) + offset) mod 2^32 >> 23).
//
// In exact arithmetic the corrected level is 256 q with q = N(b) / span, N(b) = 50688 b +
// 2 span - 198 dark, and the double formula's rounding errors (below 2^-19 of a level) matter
// only where N(b) is a multiple of span: elsewhere q is at least 1/span from an integer, and the
// byte is floor(q) (the black floor where q < 0). Where it is a multiple, q = k exactly and the
// double formula gives k or k - 1 (at k = 0: 0, or 2 from the black-floor branch).
// The fit F(b) = multiplier × b + offset stands for 2^23 q; with D(b) = span F(b) - 2^23 N(b),
// floor(F / 2^23) = floor(q) wherever -2^23 <= D < 2^23 and q is not an integer, and at an
// integer q it is k where D >= 0, k - 1 where D < 0. D is linear in b: the bounds need checking
// only at `first` and `last`, plus the sign at each integer q, so a fit is found from a few
// integer products, without trying the 256 samples. `first` is the first sample off the
// black-floor branch, `last` the first whose q exceeds 255 (any above give 255). F stays below
// 2^32 up to `last` where q(last) < 511: for every span above 198 (a gain below 256); steeper
// entries are left to the double formula.
constexpr int kFitShift = 23;

struct ByteFit {
    uint32_t multiplier;
    uint32_t offset;
    uint8_t first;
    uint8_t last;
    bool fitted;  // false: no fit; the sample is kept (the identity) and computed in double
};

ByteFit FitByte(uint16_t darkLevel, uint16_t whiteLevel, double gain) {
    constexpr ByteFit kBlackFloor{0, 2u << kFitShift, 0, 255, true};
    constexpr ByteFit kNone{1u << kFitShift, 0, 0, 255, false};
    constexpr int64_t kSlope = 50688;  // N(b) = kSlope b + base
    const int64_t dark = darkLevel;
    const int64_t span = int64_t{whiteLevel} - dark;
    if (span <= 0)
        return kBlackFloor;
    const int64_t base = 2 * span - 198 * dark;
    const double darkValue = static_cast<double>(darkLevel);
    int64_t first = base >= 0 ? 0 : CeilDiv(-base, kSlope);  // the first with N(b) >= 0
    if (first <= 255 && kSlope * first + base == 0 && ExactByte(first, darkValue, gain) == 2)
        ++first;
    if (first > 255)
        return kBlackFloor;
    const int64_t last = std::min<int64_t>(255, FloorDiv(255 * span - base, kSlope) + 1);
    const int64_t steps = last - first;
    const int64_t nFirst = kSlope * first + base;
    const int64_t nLast = kSlope * last + base;
    // F(last) < 2^23 (N(last) + 1) / span must stay below 2^32.
    constexpr int shift = kFitShift;
    constexpr int64_t unit = int64_t{1} << shift;
    if (((nLast + 1) << shift) > (span << 32))
        return kNone;

    // The samples whose q is an integer below 256 (where N(b) = 198 (256 b - dark) + 2 span is a
    // multiple of span: 256 b - dark a multiple of span / gcd(span, 198)), each with the sign D
    // must have there: offsets from `first`, negative (as ~offset) where D < 0.
    int16_t integral[256];
    int count = 0;
    // span / gcd(span, 198), 198 = 2 × 9 × 11 (divisions by constants only).
    uint32_t period = static_cast<uint32_t>(span);
    uint32_t common = 1;
    const bool two = period % 2 == 0, nine = period % 9 == 0, three = period % 3 == 0,
               eleven = period % 11 == 0;
    period = two ? period / 2 : period;
    common *= two ? 2 : 1;
    period = nine ? period / 9 : three ? period / 3 : period;
    common *= nine ? 9 : three ? 3 : 1;
    period = eleven ? period / 11 : period;
    common *= eleven ? 11 : 1;
    auto note = [&](int64_t b) {
        const int64_t k = (kSlope * b + base) / span;
        if (k >= 256)
            return true;
        const int64_t byte = ExactByte(b, darkValue, gain);
        if (byte != k && byte != k - 1)
            return false;
        integral[count++] = static_cast<int16_t>(byte == k ? b - first : ~(b - first));
        return true;
    };
    // x = 256 b - dark runs from `low` to `high`; wanted: the multiples of the period among
    // those x that are -dark modulo 256.
    const int32_t low = static_cast<int32_t>(256 * first - dark);
    const int32_t high = static_cast<int32_t>(256 * last - dark);
    const int twos = std::countr_zero(static_cast<uint32_t>(period));
    if (period <= 256) {
        for (int64_t b = first; b <= last; ++b) {
            if ((256 * b - dark) % period == 0 && !note(b))
                return kNone;
        }
    } else {
        // x = m period with m = m0 modulo 2^(8 - twos) (any m where the period holds 256), and
        // none unless dark holds the period's factors of 2 (up to 2^8). Computed without
        // branches: a sample on an exact level is rare.
        const int bits = std::min(twos, 8);
        const uint32_t odd = static_cast<uint32_t>(period) >> twos;
        uint32_t inverse = odd;  // of `odd` modulo 8, then 64, then 4096
        inverse *= 2 - odd * inverse;
        inverse *= 2 - odd * inverse;
        const uint32_t mask = (256u >> bits) - 1;
        const int32_t m0 =
            static_cast<int32_t>(((0u - static_cast<uint32_t>(dark)) >> bits) * inverse & mask);
        // The least m with m period >= low, from floor(low / period) (the estimate errs by far
        // less than the 1 / period between a quotient that is not an integer and the next).
        const double quotient = low * (common * gain * (1.0 / 50688.0));
        int32_t m = static_cast<int32_t>(quotient);
        m -= quotient < m;
        m += int64_t{m} * period < low;
        m += static_cast<int32_t>(static_cast<uint32_t>(m0 - m) & mask);
        if ((dark & ((1 << bits) - 1)) == 0 && int64_t{m} * period <= high) {
            for (; int64_t{m} * period <= high; m += static_cast<int32_t>(mask) + 1) {
                if (!note((int64_t{m} * period + dark) >> 8))
                    return kNone;
            }
        }
    }

    const int64_t ideal = kSlope << shift;  // span × multiplier, were it exact
    // The nearest multiplier, from the gain (50688 / span rounded; its neighbours are tried too).
    const int64_t rounded =
        steps == 0 ? 0 : static_cast<int64_t>(gain * static_cast<double>(unit) + 0.5);
    for (const int64_t multiplier : {rounded, rounded - 1, rounded + 1}) {
        if (multiplier < 0 || multiplier > int64_t{UINT32_MAX} || (steps == 0 && multiplier != 0))
            continue;
        // D(first + j) = D(first) + slope j; the bounds on D(first), [low, high).
        const int64_t slope = span * multiplier - ideal;
        int64_t low = std::max(-unit, -unit - slope * steps);
        int64_t high = std::min(unit, unit - slope * steps);
        for (int i = 0; i < count; ++i) {
            if (integral[i] >= 0) {
                low = std::max(low, -slope * integral[i]);
            } else {
                high = std::min(high, -slope * ~integral[i]);
            }
        }
        if (low >= high)
            continue;
        // The least F(first) with D(first) >= low: estimated, then corrected exactly.
        // (The quotient is below 2^32 and the estimate off by far less than 1.)
        const double quotient =
            static_cast<double>(low + (nFirst << shift)) * (gain * (1.0 / 50688.0));
        int64_t fFirst = static_cast<int64_t>(quotient);
        fFirst += static_cast<double>(fFirst) < quotient;
        int64_t d0 = span * fFirst - (nFirst << shift);
        fFirst += d0 < low;
        d0 += d0 < low ? span : 0;
        fFirst -= d0 - span >= low;
        d0 -= d0 - span >= low ? span : 0;
        if (d0 < low || d0 >= high)
            continue;
        return {static_cast<uint32_t>(multiplier),
                static_cast<uint32_t>(fFirst - multiplier * first), static_cast<uint8_t>(first),
                static_cast<uint8_t>(last), true};
    }
    return kNone;
}

// The fits of a block of 32 entries, in 32-bit words: the 32 first samples (bytes), the 32 last
// ones, then multipliers and offsets, each in the order in which the AVX2 loop widens the bytes
// of a step (the packing then restores their order); the SSE2 loop, half a block at a time,
// finds its four lanes together there too. The AVX-512 loop takes the fits of two blocks at a
// time in the same 160 words, laid out for a step of 64 samples (see StoreFit).
constexpr uint32_t kFitBlock = 32;
constexpr uint32_t kFitWords = 80;

constexpr uint32_t FitSlot(uint32_t p) {
    return 8 * ((p % 16) / 4) + 4 * (p / 16) + p % 4;
}

void StoreFit(uint32_t* block, uint32_t p, const ByteFit& fit) {
    reinterpret_cast<uint8_t*>(block)[p] = fit.first;
    reinterpret_cast<uint8_t*>(block + 8)[p] = fit.last;
    const uint32_t slot = FitSlot(p);
    block[16 + slot] = fit.multiplier;
    block[48 + slot] = fit.offset;
}

// The AVX-512 layout of a pair of blocks, entry p of 64: the 64 first samples, the 64 last
// ones, then multipliers and offsets as four vectors of 16, vector m holding entries 4d + m in
// dword d: where byte m of dword d of the step's samples is, so no byte moves between lanes.
void StoreWideFit(uint32_t* pair, uint32_t p, const ByteFit& fit) {
    reinterpret_cast<uint8_t*>(pair)[p] = fit.first;
    reinterpret_cast<uint8_t*>(pair + 16)[p] = fit.last;
    const uint32_t slot = 16 * (p % 4) + p / 4;
    pair[32 + slot] = fit.multiplier;
    pair[96 + slot] = fit.offset;
}

// 16-bit samples: the first sample off the black-floor branch, and the first whose level
// reaches 65535 (65535 if none does). Both branches of the double formula are monotonic in the
// sample, so each is found from an estimate and the formula itself on either side.
struct SampleLimits {
    uint16_t above;
    uint16_t top;
};

SampleLimits LimitsOf(uint16_t darkLevel, uint16_t whiteLevel, double gain) {
    const double dark = darkLevel;
    const double dg = dark * gain;
    auto onFloor = [&](int32_t v) {
        return dg >= static_cast<double>(v) * gain + kShadingBlackFloor;
    };
    auto atTop = [&](int32_t v) {
        return (static_cast<double>(v) - dark) * gain + kShadingBlackFloor >= 65535.0;
    };
    int32_t above = 0;
    int32_t top = 65535;
    if (gain > 0.0) {
        const double span = static_cast<double>(int32_t{whiteLevel} - int32_t{darkLevel});
        above = std::clamp(static_cast<int32_t>(dark - span / 99.0), 0, 65535);
        top = std::clamp(static_cast<int32_t>(dark + span * (65023.0 / 50688.0)), 0, 65535);
    }
    // Never on the black-floor branch at 65535; at most 65535 with the top reached.
    while (above > 0 && !onFloor(above - 1))
        --above;
    while (onFloor(above))
        ++above;
    while (top > 0 && atTop(top - 1))
        --top;
    while (top < 65535 && !atTop(top))
        ++top;
    return {static_cast<uint16_t>(above), static_cast<uint16_t>(top)};
}

#if defined(S120_HAVE_AVX2_PATH)
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Load256(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Four levels (sample - dark) × gain + 512, truncated, from four samples as 2^52 + sample.
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m128i LevelFourAvx2(__m256i shifted, const double* darks,
                                                          const double* gain) {
    const __m256d t = _mm256_sub_pd(_mm256_castsi256_pd(shifted), _mm256_loadu_pd(darks));
    // Off the black-floor branch the level exceeds -1: truncation gives at least 0.
    return _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_mul_pd(t, _mm256_loadu_pd(gain)), _mm256_set1_pd(kShadingBlackFloor)));
}

// 8-bit samples by their integer fits, 32 per step: no exact path, no data-dependent branch.
// Returns the samples done (whole blocks of 32).
S120_TARGET_AVX2 uint32_t ShadeFitted8Avx2(const uint8_t* src, uint8_t* dst, uint32_t count,
                                           const uint32_t* __restrict fits) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i floorByte = _mm256_set1_epi8(2);
    uint32_t k = 0;
    for (; k + kFitBlock <= count; k += kFitBlock, fits += kFitWords) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
        const __m256i formula = _mm256_cmpeq_epi8(_mm256_subs_epu8(Load256(fits), raw), zero);
        const __m256i b = _mm256_min_epu8(raw, Load256(fits + 8));
        const __m256i lo = _mm256_unpacklo_epi8(b, zero);
        const __m256i hi = _mm256_unpackhi_epi8(b, zero);
        // Written out, not looped over an array: at -O2 GCC would keep the array in memory.
        auto fitted = [fits](__m256i v, int i) S120_TARGET_AVX2 {
            return _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(v, Load256(fits + 16 + 8 * i)),
                                 Load256(fits + 48 + 8 * i)),
                kFitShift);
        };
        const __m256i q0 = fitted(_mm256_unpacklo_epi16(lo, zero), 0);
        const __m256i q1 = fitted(_mm256_unpackhi_epi16(lo, zero), 1);
        const __m256i q2 = fitted(_mm256_unpacklo_epi16(hi, zero), 2);
        const __m256i q3 = fitted(_mm256_unpackhi_epi16(hi, zero), 3);
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(q0, q1), _mm256_packs_epi32(q2, q3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k),
                            _mm256_blendv_epi8(floorByte, bytes, formula));
    }
    return k;
}

// Sixteen 16-bit samples per step: the black-floor branch and the top clamp from the limits,
// the level (sample - dark) × gain + 512 in double between them, the same IEEE operations as
// the plain loop. The samples become doubles without a conversion: a sample in the low half of
// a 64-bit lane whose high half holds the exponent of 2^52 is the double 2^52 + sample, and
// minus the entry's 2^52 + dark that gives sample - dark exactly. The dword permute beforehand
// puts the samples where the in-lane unpacking takes them in order: the four vectors of
// doubles hold samples 0-3, 4-7, 8-11 and 12-15.
S120_TARGET_AVX2 uint32_t Shade16Avx2(const uint8_t* src, uint8_t* dst, uint32_t count,
                                      const double* __restrict darks,
                                      const double* __restrict gains,
                                      const uint16_t* __restrict above,
                                      const uint16_t* __restrict top) {
    const __m256i floorLevel = _mm256_set1_epi16(static_cast<short>(kShadingBlackFloor));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i exponent = _mm256_set1_epi32(0x43300000);  // high half of 2^52
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    uint32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256i raw =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * size_t{k}));
        const __m256i formula = _mm256_cmpeq_epi16(_mm256_max_epu16(raw, Load256(above + k)), raw);
        // At or beyond the top the level is at least 65535, which the packing keeps.
        const __m256i v =
            _mm256_permutevar8x32_epi32(_mm256_min_epu16(raw, Load256(top + k)), order);
        const __m256i lo = _mm256_unpacklo_epi16(v, zero);
        const __m256i hi = _mm256_unpackhi_epi16(v, zero);
        const __m128i l0 = LevelFourAvx2(_mm256_unpacklo_epi32(lo, exponent), darks + k, gains + k);
        const __m128i l1 =
            LevelFourAvx2(_mm256_unpackhi_epi32(lo, exponent), darks + k + 4, gains + k + 4);
        const __m128i l2 =
            LevelFourAvx2(_mm256_unpacklo_epi32(hi, exponent), darks + k + 8, gains + k + 8);
        const __m128i l3 =
            LevelFourAvx2(_mm256_unpackhi_epi32(hi, exponent), darks + k + 12, gains + k + 12);
        const __m256i levels =
            _mm256_setr_m128i(_mm_packus_epi32(l0, l1), _mm_packus_epi32(l2, l3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * size_t{k}),
                            _mm256_blendv_epi8(floorLevel, levels, formula));
    }
    return k;
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i Load512(const void* p) {
    return _mm512_loadu_si512(p);
}

// F = multiplier × byte + offset of the bytes `v` (in dwords) of vector m of a pair of blocks,
// at most 2^31 - 1.
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i FittedLane512(__m512i v, const uint32_t* pair,
                                                            uint32_t m) {
    const __m512i f = _mm512_add_epi32(_mm512_mullo_epi32(v, Load512(pair + 32 + 16 * m)),
                                       Load512(pair + 96 + 16 * m));
    return _mm512_min_epu32(f, _mm512_set1_epi32(0x7FFFFFFF));
}

// The 64 bytes of a pair of blocks (StoreWideFit): byte m of each dword is widened by a shift
// and a mask, F = multiplier × byte + offset taken to at most 2^31 - 1 (whose bits 23 to 30 are
// then the byte, 255 where q exceeds 255), and those bits shifted back to byte m.
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m512i FittedPair512(__m512i raw, const uint32_t* pair) {
    const __m512i low = _mm512_set1_epi32(0xFF);
    constexpr int kOr = 0xF8;  // a | (b & c)
    const __mmask64 formula = _mm512_cmpge_epu8_mask(raw, Load512(pair));
    const __m512i b = _mm512_min_epu8(raw, Load512(pair + 16));
    __m512i bytes = _mm512_srli_epi32(FittedLane512(_mm512_and_si512(b, low), pair, 0), kFitShift);
    bytes = _mm512_ternarylogic_epi32(
        bytes,
        _mm512_srli_epi32(FittedLane512(_mm512_and_si512(_mm512_srli_epi32(b, 8), low), pair, 1),
                          15),
        _mm512_set1_epi32(0xFF00), kOr);
    bytes = _mm512_ternarylogic_epi32(
        bytes,
        _mm512_srli_epi32(FittedLane512(_mm512_and_si512(_mm512_srli_epi32(b, 16), low), pair, 2),
                          7),
        _mm512_set1_epi32(0xFF0000), kOr);
    bytes = _mm512_ternarylogic_epi32(
        bytes, _mm512_slli_epi32(FittedLane512(_mm512_srli_epi32(b, 24), pair, 3), 1),
        _mm512_set1_epi32(static_cast<int32_t>(0xFF000000)), kOr);
    return _mm512_mask_blend_epi8(formula, _mm512_set1_epi8(2), bytes);
}

// 8-bit samples by their integer fits in pairs of blocks: 64 per step, then a last block of 32
// by masks. Returns the samples done (whole blocks).
S120_TARGET_AVX512 uint32_t ShadeFitted8Avx512(const uint8_t* src, uint8_t* dst, uint32_t count,
                                               const uint32_t* __restrict fits) {
    uint32_t k = 0;
    for (; k + 2 * kFitBlock <= count; k += 2 * kFitBlock, fits += 2 * kFitWords)
        _mm512_storeu_si512(dst + k, FittedPair512(Load512(src + k), fits));
    if (k + kFitBlock <= count) {
        constexpr __mmask64 kBlock = 0xFFFFFFFF;
        _mm512_mask_storeu_epi8(dst + k, kBlock,
                                FittedPair512(_mm512_maskz_loadu_epi8(kBlock, src + k), fits));
        k += kFitBlock;
    }
    return k;
}

// Eight levels (sample - dark) × gain + 512, truncated, from eight samples as 2^52 + sample.
S120_TARGET_AVX512 S120_ALWAYS_INLINE __m256i LevelEight512(__m512i shifted, const double* darks,
                                                            const double* gain) {
    const __m512d t = _mm512_sub_pd(_mm512_castsi512_pd(shifted), _mm512_loadu_pd(darks));
    return _mm512_cvttpd_epi32(
        _mm512_add_pd(_mm512_mul_pd(t, _mm512_loadu_pd(gain)), _mm512_set1_pd(kShadingBlackFloor)));
}

// 16-bit samples by the limits, 32 per step, as the AVX2 loop does: a masked byte permute puts
// each sample under the exponent of 2^52, the packing (within quarters, then put in order by a
// qword permute) saturates at 65535. Returns the samples done.
S120_TARGET_AVX512 uint32_t Shade16Avx512(const uint8_t* src, uint8_t* dst, uint32_t count,
                                          const double* __restrict darks,
                                          const double* __restrict gains,
                                          const uint16_t* __restrict above,
                                          const uint16_t* __restrict top) {
    const __m512i floorLevel = _mm512_set1_epi16(static_cast<short>(kShadingBlackFloor));
    const __m512i exponent = _mm512_set1_epi64(0x4330000000000000);  // 2^52
    // Samples 8j to 8j + 7 into the low words of the qwords of vector j.
    __m512i spread[4];
    spread[0] = _mm512_set_epi64(0x0F0E, 0x0D0C, 0x0B0A, 0x0908, 0x0706, 0x0504, 0x0302, 0x0100);
    for (int j = 1; j < 4; ++j)
        spread[j] = _mm512_add_epi8(spread[j - 1], _mm512_set1_epi8(16));
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    constexpr __mmask64 kLowWords = 0x0303030303030303;
    uint32_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m512i raw = _mm512_loadu_si512(src + 2 * size_t{k});
        const __mmask32 formula = _mm512_cmpge_epu16_mask(raw, Load512(above + k));
        // At or beyond the top the level is at least 65535, which the packing keeps.
        const __m512i v = _mm512_min_epu16(raw, Load512(top + k));
        __m256i l[4];
        for (int j = 0; j < 4; ++j) {
            const __m512i shifted = _mm512_mask_permutexvar_epi8(exponent, kLowWords, spread[j], v);
            l[j] = LevelEight512(shifted, darks + k + 8 * j, gains + k + 8 * j);
        }
        const __m512i packed =
            _mm512_packus_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(l[0]), l[1], 1),
                                _mm512_inserti64x4(_mm512_castsi256_si512(l[2]), l[3], 1));
        _mm512_storeu_si512(
            dst + 2 * size_t{k},
            _mm512_mask_blend_epi16(formula, floorLevel, _mm512_permutexvar_epi64(order, packed)));
    }
    return k;
}
#endif

#if defined(__SSE2__)
// Two levels by the double formula (in the low half), from the two samples in the low half
// of `samples`: the same IEEE double operations as the plain loop.
inline __m128i ShadeTwoSse2(__m128i samples, const float* darks, const double* gains) {
    const __m128d floor = _mm_set1_pd(kShadingBlackFloor);
    const __m128d v = _mm_cvtepi32_pd(samples);
    const __m128d gain = _mm_loadu_pd(gains);
    const __m128d dark =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(darks))));
    const __m128d vg = _mm_add_pd(_mm_mul_pd(v, gain), floor);
    __m128d r = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(v, dark), gain), floor);
    const __m128d atFloor = _mm_cmpge_pd(_mm_mul_pd(dark, gain), vg);
    r = _mm_or_pd(_mm_and_pd(atFloor, floor), _mm_andnot_pd(atFloor, r));
    r = _mm_max_pd(_mm_min_pd(r, _mm_set1_pd(65535.0)), _mm_setzero_pd());
    return _mm_cvttpd_epi32(r);
}

// Eight levels from eight 32-bit samples in two registers.
inline void ShadeEightSse2(__m128i lo, __m128i hi, const float* darks, const double* gains,
                           __m128i& levels0123, __m128i& levels4567) {
    levels0123 = _mm_unpacklo_epi64(ShadeTwoSse2(lo, darks, gains),
                                    ShadeTwoSse2(_mm_srli_si128(lo, 8), darks + 2, gains + 2));
    levels4567 = _mm_unpacklo_epi64(ShadeTwoSse2(hi, darks + 4, gains + 4),
                                    ShadeTwoSse2(_mm_srli_si128(hi, 8), darks + 6, gains + 6));
}

// Eight exact output bytes (as 16-bit words) from the double formula.
inline __m128i ShadeEightExactSse2(__m128i raw, const float* darks, const double* gains) {
    const __m128i zeroi = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(raw, zeroi);
    __m128i l0, l1;
    ShadeEightSse2(_mm_slli_epi32(_mm_unpacklo_epi16(words, zeroi), 8),  // byte × 256
                   _mm_slli_epi32(_mm_unpackhi_epi16(words, zeroi), 8), darks, gains, l0, l1);
    // Levels are at most 65535: their high bytes fit a signed 16-bit pack.
    return _mm_packs_epi32(_mm_srli_epi32(l0, 8), _mm_srli_epi32(l1, 8));
}

// Four estimated lanes: floor(s) (the float-to-integer conversion truncates, so a lane that
// moved up is taken down by one), and whether the lane is doubtful.
inline __m128i EstimateFourSse2(__m128i bytes, const float* slopes, const float* offsets,
                                __m128i& doubtful) {
    const __m128 s =
        _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(bytes), _mm_loadu_ps(slopes)), _mm_loadu_ps(offsets));
    const __m128i truncated = _mm_cvttps_epi32(s);
    const __m128i i =
        _mm_add_epi32(truncated, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), s)));
    doubtful = _mm_or_si128(
        doubtful,
        _mm_cmpeq_epi32(_mm_and_si128(i, _mm_set1_epi32(kDoubtfulBits)), _mm_setzero_si128()));
    // The byte (saturated to 255 by the packing), or the black floor where q is below 0.
    const __m128i negative = _mm_srai_epi32(i, 31);
    return _mm_or_si128(_mm_and_si128(negative, _mm_set1_epi32(2)),
                        _mm_andnot_si128(negative, _mm_srai_epi32(i, kEstimateShift)));
}
#endif

#if defined(__SSE2__)
// The low 32 bits of the products of four 32-bit lanes (SSE2 multiplies two at a time).
inline __m128i MultiplyLowSse2(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
}

// 8-bit samples by their integer fits, as the AVX2 loop does: a block of 32 per step, in halves.
uint32_t ShadeFitted8Sse2(const uint8_t* src, uint8_t* dst, uint32_t count,
                          const uint32_t* __restrict fits) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i floorByte = _mm_set1_epi8(2);
    auto at = [](const uint32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    uint32_t k = 0;
    for (; k + kFitBlock <= count; k += kFitBlock, fits += kFitWords) {
        for (uint32_t h = 0; h < 2; ++h) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 16 * h));
            const __m128i formula = _mm_cmpeq_epi8(_mm_subs_epu8(at(fits + 4 * h), raw), zero);
            const __m128i b = _mm_min_epu8(raw, at(fits + 8 + 4 * h));
            const __m128i lo = _mm_unpacklo_epi8(b, zero);
            const __m128i hi = _mm_unpackhi_epi8(b, zero);
            // Written out, not looped over an array: at -O2 GCC would keep the array in memory.
            auto fitted = [&](__m128i v, uint32_t i) {
                const uint32_t slot = 8 * i + 4 * h;
                return _mm_srli_epi32(
                    _mm_add_epi32(MultiplyLowSse2(v, at(fits + 16 + slot)), at(fits + 48 + slot)),
                    kFitShift);
            };
            const __m128i q0 = fitted(_mm_unpacklo_epi16(lo, zero), 0);
            const __m128i q1 = fitted(_mm_unpackhi_epi16(lo, zero), 1);
            const __m128i q2 = fitted(_mm_unpacklo_epi16(hi, zero), 2);
            const __m128i q3 = fitted(_mm_unpackhi_epi16(hi, zero), 3);
            const __m128i bytes =
                _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(dst + k + 16 * h),
                _mm_or_si128(_mm_and_si128(formula, bytes), _mm_andnot_si128(formula, floorByte)));
        }
    }
    return k;
}
#endif

// Shades `count` 8-bit samples from `src` into `line` (which may be `src`): the fitted loops
// read the source, the rest is done in place after a copy.
void Shade8(const uint8_t* src, uint8_t* line, uint32_t count, StripTables t, VectorLevel level) {
    uint32_t k = 0;
    const float* __restrict darks = t.darks;
    const double* __restrict gains = t.gains;
#if defined(__SSE2__)
    if (t.fits) {
#if defined(S120_HAVE_AVX2_PATH)
        k = level >= VectorLevel::kAvx512 ? ShadeFitted8Avx512(src, line, count, t.fits)
            : level == VectorLevel::kAvx2 ? ShadeFitted8Avx2(src, line, count, t.fits)
                                          : ShadeFitted8Sse2(src, line, count, t.fits);
#else
        k = ShadeFitted8Sse2(src, line, count, t.fits);
#endif
        // The entries without a fit kept their samples.
        for (uint32_t i = 0; i < t.unfittedCount && t.unfitted[i] < k; ++i) {
            const uint32_t p = t.unfitted[i];
            line[p] = static_cast<uint8_t>(ExactByte(line[p], darks[p], gains[p]));
        }
    }
#endif
    (void)level;
    if (src != line && k < count)
        std::memcpy(line + k, src + k, count - k);
#if defined(__SSE2__)
    const __m128i zeroi = _mm_setzero_si128();
    for (; k + 8 <= count; k += 8) {
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + k));
        const __m128i words = _mm_unpacklo_epi8(raw, zeroi);
        __m128i doubtful = zeroi;
        const __m128i l0 = EstimateFourSse2(_mm_unpacklo_epi16(words, zeroi), t.slopes + k,
                                            t.offsets + k, doubtful);
        const __m128i l1 = EstimateFourSse2(_mm_unpackhi_epi16(words, zeroi), t.slopes + k + 4,
                                            t.offsets + k + 4, doubtful);
        const __m128i levels = _mm_movemask_epi8(doubtful) != 0
                                   ? ShadeEightExactSse2(raw, darks + k, gains + k)
                                   : _mm_packs_epi32(l0, l1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + k), _mm_packus_epi16(levels, zeroi));
    }
#endif
    for (; k < count; ++k) {
        const double dark = darks[k];
        const double gain = gains[k];
        const double v = static_cast<double>(static_cast<int32_t>(line[k]) * 256);
        const double vg = v * gain + kShadingBlackFloor;
        double r = (v - dark) * gain + kShadingBlackFloor;
        r = dark * gain >= vg ? kShadingBlackFloor : r;
        r = r > 65535.0 ? 65535.0 : r;
        r = r < 0.0 ? 0.0 : r;
        line[k] = static_cast<uint8_t>(static_cast<int32_t>(r) >> 8);
    }
}

// The tables of a strip of 16-bit samples: dark levels in float, gains and, for the vector
// loops, the limits of each entry and its dark level as the double 2^52 + dark (all null
// without them).
struct WideStripTables {
    const float* darks;
    const double* gains;
    const uint16_t* above;
    const uint16_t* top;
    const double* shiftedDarks;
};

#if defined(__SSE2__)
// Two levels (sample - dark) × gain + 512, truncated, from two samples as 2^52 + sample (see
// the AVX2 loop).
inline __m128i LevelTwoSse2(__m128i shifted, const double* darks, const double* gain) {
    const __m128d t = _mm_sub_pd(_mm_castsi128_pd(shifted), _mm_loadu_pd(darks));
    return _mm_cvttpd_epi32(
        _mm_add_pd(_mm_mul_pd(t, _mm_loadu_pd(gain)), _mm_set1_pd(kShadingBlackFloor)));
}

// 16-bit samples from `k` on by the limits, eight per step, as the AVX2 loop does (the unsigned
// minimum, comparison and pack from saturating steps). Returns where it stopped.
uint32_t Shade16LimitedSse2(const uint8_t* src, uint8_t* dst, uint32_t k, uint32_t count,
                            const double* __restrict darks, const double* __restrict gains,
                            const uint16_t* __restrict above, const uint16_t* __restrict top) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i exponent = _mm_set1_epi32(0x43300000);  // high half of 2^52
    const __m128i floorLevel = _mm_set1_epi16(static_cast<short>(kShadingBlackFloor));
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    auto at = [](const uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    for (; k + 8 <= count; k += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * size_t{k}));
        const __m128i formula = _mm_cmpeq_epi16(_mm_subs_epu16(at(above + k), raw), zero);
        const __m128i v = _mm_sub_epi16(raw, _mm_subs_epu16(raw, at(top + k)));
        const __m128i lo = _mm_unpacklo_epi16(v, zero);
        const __m128i hi = _mm_unpackhi_epi16(v, zero);
        const __m128i l0 = _mm_unpacklo_epi64(
            LevelTwoSse2(_mm_unpacklo_epi32(lo, exponent), darks + k, gains + k),
            LevelTwoSse2(_mm_unpackhi_epi32(lo, exponent), darks + k + 2, gains + k + 2));
        const __m128i l1 = _mm_unpacklo_epi64(
            LevelTwoSse2(_mm_unpacklo_epi32(hi, exponent), darks + k + 4, gains + k + 4),
            LevelTwoSse2(_mm_unpackhi_epi32(hi, exponent), darks + k + 6, gains + k + 6));
        // At or beyond the top the level exceeds 65535: the biased signed pack saturates it.
        const __m128i levels =
            _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(l0, bias), _mm_sub_epi32(l1, bias)), flip);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(dst + 2 * size_t{k}),
            _mm_or_si128(_mm_and_si128(formula, levels), _mm_andnot_si128(formula, floorLevel)));
    }
    return k;
}
#endif

// Shades `count` 16-bit samples from `src` into `line` (which may be `src`): the loops over
// the limits read the source, the rest is done in place after a copy.
void Shade16(const uint8_t* src, uint8_t* line, uint32_t count, WideStripTables t,
             VectorLevel level) {
    const float* darks = t.darks;
    const double* gains = t.gains;
    uint32_t k = 0;
#if defined(S120_HAVE_AVX2_PATH)
    if (level >= VectorLevel::kAvx512 && t.above)
        k = Shade16Avx512(src, line, count, t.shiftedDarks, gains, t.above, t.top);
    if (level >= VectorLevel::kAvx2 && t.above) {
        k += Shade16Avx2(src + 2 * size_t{k}, line + 2 * size_t{k}, count - k, t.shiftedDarks + k,
                         gains + k, t.above + k, t.top + k);
    }
#endif
    (void)level;
#if defined(__SSE2__)
    if (t.above)
        k = Shade16LimitedSse2(src, line, k, count, t.shiftedDarks, gains, t.above, t.top);
#endif
    if (src != line && k < count)
        std::memcpy(line + 2 * size_t{k}, src + 2 * size_t{k}, 2 * size_t{count - k});
#if defined(__SSE2__)
    // Eight samples per step, two per double operation; the levels are packed to 16 bits
    // with a bias, as the unsigned pack needs a later instruction set.
    const __m128i zeroi = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(32768);
    for (; k + 8 <= count; k += 8) {
        __m128i* at = reinterpret_cast<__m128i*>(line + 2 * size_t{k});
        const __m128i raw = _mm_loadu_si128(at);
        __m128i l0, l1;
        ShadeEightSse2(_mm_unpacklo_epi16(raw, zeroi), _mm_unpackhi_epi16(raw, zeroi), darks + k,
                       gains + k, l0, l1);
        const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(l0, bias), _mm_sub_epi32(l1, bias));
        _mm_storeu_si128(at, _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000))));
    }
#endif
    for (; k < count; ++k) {
        const uint32_t sample = line[2 * k] | (uint32_t{line[2 * k + 1]} << 8);
        const double dark = darks[k];
        const uint32_t r =
            ShadedLevel(static_cast<double>(sample), dark, gains[k], dark * gains[k]);
        line[2 * k] = static_cast<uint8_t>(r);
        line[2 * k + 1] = static_cast<uint8_t>(r >> 8);
    }
}

// Without the precomputed gains (their buffer could not be had): the same formula per sample.
void ShadeDirect(uint8_t* line, uint32_t count, uint32_t bytesPerSample,
                 const ShadingTables& tables) {
    for (uint32_t k = 0; k < count; ++k) {
        const double dark = tables.dark[k];
        const double gain = ShadingGain(tables.dark[k], tables.white[k]);
        if (bytesPerSample == 2) {
            const uint32_t sample = line[2 * k] | (uint32_t{line[2 * k + 1]} << 8);
            const uint32_t r = ShadedLevel(sample, dark, gain, dark * gain);
            line[2 * k] = static_cast<uint8_t>(r);
            line[2 * k + 1] = static_cast<uint8_t>(r >> 8);
        } else {
            line[k] =
                static_cast<uint8_t>(ShadedLevel(line[k] * 256.0, dark, gain, dark * gain) >> 8);
        }
    }
}

}  // namespace

void ShadingCorrection::PrepareFits(bool wide) {
    const size_t n = gains_.size();
    const size_t blocks = n / kFitBlock;
    if ((fitsTried_ && fitsWide_ == wide) || blocks == 0)
        return;
    fitsTried_ = true;  // once per set of gains, even where the memory cannot be had
    fitsWide_ = wide;
    // The wide layout holds whole pairs of blocks (the second of the last one may be left 0).
    if (!fits_.Allocate(memory_, (wide ? (blocks + 1) / 2 * 2 : blocks) * kFitWords))
        return;
    unfittedCount_ = 0;
    size_t room = 0;
    for (size_t b = 0; b < blocks; ++b) {
        uint32_t* block = fits_.data() + b * kFitWords;
        uint32_t* pair = fits_.data() + b / 2 * 2 * kFitWords;
        for (uint32_t p = 0; p < kFitBlock; ++p) {
            const size_t k = b * kFitBlock + p;
            const ByteFit fit = FitByte(key_[k], key_[n + k], gains_[k]);
            if (wide) {
                StoreWideFit(pair, b % 2 * kFitBlock + p, fit);
            } else {
                StoreFit(block, p, fit);
            }
            if (fit.fitted)
                continue;
            if (unfittedCount_ == room) {
                // Rare: grows by doubling, keeping the positions found so far.
                StageBuffer<uint32_t> larger;
                room = std::max<size_t>(64, 2 * room);
                if (!larger.Allocate(memory_, room)) {
                    fits_.Release();
                    unfitted_.Release();
                    unfittedCount_ = 0;
                    return;
                }
                if (unfittedCount_ > 0)
                    std::memcpy(larger.data(), unfitted_.data(), unfittedCount_ * sizeof(uint32_t));
                unfitted_ = std::move(larger);
            }
            unfitted_[unfittedCount_++] = static_cast<uint32_t>(k);
        }
    }
}

void ShadingCorrection::PrepareLimits() {
    const size_t n = gains_.size();
    if (limitsTried_)
        return;
    limitsTried_ = true;
    if (!limits_.Allocate(memory_, 2 * n))
        return;
    for (size_t k = 0; k < n; ++k) {
        const SampleLimits l = LimitsOf(key_[k], key_[n + k], gains_[k]);
        limits_[k] = l.above;
        limits_[n + k] = l.top;
    }
    if (!shiftedDarks_.Allocate(memory_, n)) {
        limits_.Release();
        return;
    }
    for (size_t k = 0; k < n; ++k)
        shiftedDarks_[k] = 4503599627370496.0 + static_cast<double>(key_[k]);  // 2^52 + dark
}

void ShadingCorrection::Apply(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                              uint32_t bytesPerSample, const ShadingTables& tables) {
    Apply(lines, lines, lineCount, lineBytes, colour, bytesPerSample, tables);
}

void ShadingCorrection::Apply(const uint8_t* source, uint8_t* lines, uint32_t lineCount,
                              uint32_t lineBytes, bool colour, uint32_t bytesPerSample,
                              const ShadingTables& tables) {
    const bool apart = source != lines;
    const uint32_t count =
        tables.dark && tables.white
            ? static_cast<uint32_t>(std::min<size_t>(
                  ShadedSamplesPerLine(lineBytes, colour, bytesPerSample), tables.entries))
            : 0;
    const bool prepared = count != 0 && Prepare(tables, bytesPerSample);
    if (apart) {
        // What the loops below do not read from the source: every line unless they run, else
        // each line's bytes past the shaded samples.
        const size_t shaded = prepared ? size_t{count} * bytesPerSample : 0;
        if (shaded == 0) {
            std::memcpy(lines, source, size_t{lineCount} * lineBytes);
        } else if (shaded < lineBytes) {
            for (uint32_t i = 0; i < lineCount; ++i) {
                const size_t at = size_t{i} * lineBytes + shaded;
                std::memcpy(lines + at, source + at, lineBytes - shaded);
            }
        }
        if (!prepared)
            source = lines;
    }
    if (count == 0)
        return;
    if (!prepared) {
        for (uint32_t i = 0; i < lineCount; ++i)
            ShadeDirect(lines + size_t{i} * lineBytes, count, bytesPerSample, tables);
        return;
    }
    const size_t n = tables.entries;
    // The integer fits and the limits serve the vector loops.
#if defined(__SSE2__)
    const bool fitting = bytesPerSample == 1;
    const bool limiting = bytesPerSample == 2;
#else
    const bool fitting = false;
    const bool limiting = false;
#endif
    if (fitting)
        PrepareFits(level_ >= VectorLevel::kAvx512);
    if (limiting)
        PrepareLimits();
    const bool fitted = fitting && !fits_.empty();
    const bool limited = limiting && !limits_.empty();
    // A strip of samples through all lines at a time, so that the strip's tables stay in the
    // first-level cache (at most 20 KB, for 16-bit samples), with few calls per line. Strips
    // start at whole pairs of blocks of fits.
    constexpr uint32_t kStrip = 1024;
    static_assert(kStrip % (2 * kFitBlock) == 0);
    size_t next = 0;  // the first entry without a fit in this strip or later
    uint32_t unfitted[kStrip];
    for (uint32_t first = 0; first < count; first += kStrip) {
        const uint32_t width = std::min(kStrip, count - first);
        if (bytesPerSample == 2) {
            const WideStripTables strip{levels_.data() + first, gains_.data() + first,
                                        limited ? limits_.data() + first : nullptr,
                                        limited ? limits_.data() + n + first : nullptr,
                                        limited ? shiftedDarks_.data() + first : nullptr};
            for (uint32_t i = 0; i < lineCount; ++i) {
                const size_t at = size_t{i} * lineBytes + 2 * size_t{first};
                Shade16(source + at, lines + at, width, strip, level_);
            }
            continue;
        }
        StripTables strip{levels_.data() + first, gains_.data() + first, levels_.data() + n + first,
                          levels_.data() + 2 * n + first};
        if (fitted) {
            strip.fits = fits_.data() + size_t{first / kFitBlock} * kFitWords;
            for (; next < unfittedCount_ && unfitted_[next] < first + width; ++next)
                unfitted[strip.unfittedCount++] = unfitted_[next] - first;
            strip.unfitted = unfitted;
        }
        for (uint32_t i = 0; i < lineCount; ++i) {
            const size_t at = size_t{i} * lineBytes + first;
            Shade8(source + at, lines + at, width, strip, level_);
        }
    }
}

}  // namespace s120
