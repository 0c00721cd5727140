#include "pipeline/shading.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "pipeline/shading_internal.h"
#include "pipeline/vector_loops.h"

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
        // The 8-bit estimate: q = byte × gain + c, scaled by 4096, plus 1 (see
        // shading_internal.h). A gain too steep for the estimate's error bound gets an integer
        // q, so every sample of its position takes the exact path.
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
// entries are left to the double formula. (The shift of 23 is kFitShift.)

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

// Shades `count` 8-bit samples from `src` into `line` (which may be `src`): the fitted loops
// read the source, the rest is done in place after a copy. (The strip's tables are passed on
// as they lie in memory: a copy per line, made for the vector loops' calls, would cost more
// than the loads.)
void Shade8(const uint8_t* src, uint8_t* line, uint32_t count, const StripTables& t,
            const VectorLoops& loops) {
    uint32_t k = 0;
    const float* __restrict darks = t.darks;
    const double* __restrict gains = t.gains;
    if (t.fits) {
        k = loops.shadeFitted8(src, line, count, t.fits);
        // The entries without a fit kept their samples.
        for (uint32_t i = 0; i < t.unfittedCount && t.unfitted[i] < k; ++i) {
            const uint32_t p = t.unfitted[i];
            line[p] = static_cast<uint8_t>(ExactByte(line[p], darks[p], gains[p]));
        }
    }
    if (src != line && k < count)
        std::memcpy(line + k, src + k, count - k);
    if (loops.shadeEstimated8)
        k = loops.shadeEstimated8(line, k, count, t);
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

// Shades `count` 16-bit samples from `src` into `line` (which may be `src`): the loops over
// the limits read the source, the rest is done in place after a copy.
void Shade16(const uint8_t* src, uint8_t* line, uint32_t count, const WideStripTables& t,
             const VectorLoops& loops) {
    const float* darks = t.darks;
    const double* gains = t.gains;
    uint32_t k = 0;
    if (t.above)
        k = loops.shade16Limited(src, line, 0, count, t);
    if (src != line && k < count)
        std::memcpy(line + 2 * size_t{k}, src + 2 * size_t{k}, 2 * size_t{count - k});
    if (loops.shade16Exact)
        k = loops.shade16Exact(line, k, count, t);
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
    const VectorLoops& loops = LoopsFor(level_);
    const bool fitting = bytesPerSample == 1 && loops.shadeFitted8 != nullptr;
    const bool limiting = bytesPerSample == 2 && loops.shade16Limited != nullptr;
    if (fitting)
        PrepareFits(loops.fitsInPairs);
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
                Shade16(source + at, lines + at, width, strip, loops);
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
            Shade8(source + at, lines + at, width, strip, loops);
        }
    }
}

}  // namespace s120
