// Mirror and channel shift into a window in 16-byte steps (SSE2).
#include "pipeline/x86/sse2/loops_sse2.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)

namespace s120::sse2 {

namespace {

// 16 bytes with their samples in reverse order (SampleBytes 1: bytes, 2: 16-bit words).
template <uint32_t SampleBytes>
__m128i ReversedSamples(__m128i x) {
    x = _mm_shuffle_epi32(x, 0x1B);
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    if constexpr (SampleBytes == 1)
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    return x;
}

// Colour windows without byte shuffles: the moved samples of a register's units are those of
// the mirrored units in reverse order, which is the raw bytes reversed as a whole, only that
// reversing swaps the first and the last sample of every unit. So the first samples come from
// the raw bytes reversed at one offset and the last samples from the same four samples further
// on. A step does 5 (8-bit) or 2 (16-bit) units; the register's last sample or two are written
// again by the next step. Returns the first unit not written.
template <uint32_t SampleBytes>
uint32_t MirrorColourWindowSse2(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                                uint32_t u, uint8_t* out) {
    constexpr uint32_t kSamples = 16 / SampleBytes;  // per register
    constexpr uint32_t kUnits = kSamples / 3;        // per step
    alignas(16) uint8_t masks[3][16] = {};           // by sample position in the unit
    for (uint32_t p = 0; p < 16; ++p)
        masks[p / SampleBytes % 3][p] = 0xFF;
    auto load = [](const uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    const __m128i firstSamples = load(masks[0]);
    const __m128i middleSamples = load(masks[1]);
    const __m128i lastSamples = load(masks[2]);
    const uint32_t stop = std::min(end, inner);
    // Reversed from sample 3 (inner - 1 - u) - (kSamples - 1) on, the register's first samples
    // are those of the mirrored units; four samples further on, its last samples.
    for (; u + kUnits <= stop && 3 * (inner - 1 - u) >= kSamples - 1 && 3 * (end - u) >= kSamples;
         u += kUnits) {
        const uint8_t* from = line + SampleBytes * (3 * size_t{inner - 1 - u} - (kSamples - 1));
        const __m128i a = ReversedSamples<SampleBytes>(load(from));
        const __m128i b = ReversedSamples<SampleBytes>(load(from + 4 * SampleBytes));
        const __m128i own = load(line + 3 * SampleBytes * size_t{u});
        const __m128i v = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(a, firstSamples), _mm_and_si128(b, lastSamples)),
            _mm_and_si128(own, middleSamples));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * SampleBytes * size_t{u - first}), v);
    }
    return u;
}

// Grey windows: a register from each end of the window's mirrored range per step (see
// MirrorGreyWindowAvx2 in x86/avx2/mirror_and_shift_avx2.cpp). Returns the first unit not
// written.
template <uint32_t SampleBytes>
uint32_t MirrorGreyWindowSse2(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                              uint32_t u, uint8_t* out) {
    constexpr uint32_t kUnits = 16 / SampleBytes;
    const uint32_t stop = std::min(end, inner);
    if (stop < u + kUnits)
        return u;
    auto reversed = [&](uint32_t v) {
        return ReversedSamples<SampleBytes>(_mm_loadu_si128(
            reinterpret_cast<const __m128i*>(line + SampleBytes * size_t{inner - kUnits - v})));
    };
    auto store = [&](uint32_t v, __m128i x) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + SampleBytes * size_t{v - first}), x);
    };
    uint32_t lo = u, hi = stop;
    for (; hi - lo >= 2 * kUnits; lo += kUnits, hi -= kUnits) {
        const __m128i f = reversed(lo);
        const __m128i b = reversed(hi - kUnits);
        store(lo, f);
        store(hi - kUnits, b);
    }
    if (hi - lo > kUnits) {
        store(lo, reversed(lo));
        lo += kUnits;
    }
    if (hi > lo)
        store(hi - kUnits, reversed(hi - kUnits));
    return stop;
}

}  // namespace

uint32_t MirrorWindowGrey8(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                           uint32_t from, uint8_t* out) {
    return MirrorGreyWindowSse2<1>(line, inner, first, end, from, out);
}

uint32_t MirrorWindowColour8(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                             uint32_t from, uint8_t* out) {
    return MirrorColourWindowSse2<1>(line, inner, first, end, from, out);
}

uint32_t MirrorWindowGrey16(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                            uint32_t from, uint8_t* out) {
    return MirrorGreyWindowSse2<2>(line, inner, first, end, from, out);
}

uint32_t MirrorWindowColour16(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                              uint32_t from, uint8_t* out) {
    return MirrorColourWindowSse2<2>(line, inner, first, end, from, out);
}

}  // namespace s120::sse2

#endif  // __SSE2__
