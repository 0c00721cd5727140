#include "pipeline/mirror_and_shift.h"

#include "pipeline/x86/avx512/byte_lookup_avx512.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace s120 {

namespace {

constexpr uint32_t kShiftUnits = 16;

// 16-bit lines move whole little-endian samples: a colour pixel is three samples, of which
// samples 0 and 2 are mirrored and 16 pixels out of step with sample 1.
void CopySample(uint8_t* to, const uint8_t* from) {
    std::memcpy(to, from, 2);
}

void SwapSamples(uint8_t* a, uint8_t* b) {
    uint8_t t[2];
    std::memcpy(t, a, 2);
    std::memcpy(a, b, 2);
    std::memcpy(b, t, 2);
}

// The mirrored range of a 16-bit line from `done` units (colour) or samples (grey) at both
// ends inwards, then the shift; the vector loops below did the `done` at both ends.
void FinishColour16(uint8_t* line, uint32_t lineBytes, uint32_t done) {
    const uint32_t units = lineBytes / 6;
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    for (uint32_t u = done; u < inner / 2; ++u) {
        uint8_t* front = line + 6 * size_t{u};
        uint8_t* back = line + 6 * size_t{inner - 1 - u};
        SwapSamples(front, back);
        SwapSamples(front + 4, back + 4);
    }
    for (uint32_t u = inner; u < units; ++u) {
        CopySample(line + 6 * size_t{u}, line + 6 * size_t{u + kShiftUnits});
        CopySample(line + 6 * size_t{u} + 4, line + 6 * size_t{u + kShiftUnits} + 4);
    }
}

void FinishGrey16(uint8_t* line, uint32_t lineBytes, uint32_t done) {
    const uint32_t samples = lineBytes / 2;
    const uint32_t inner = samples > kShiftUnits ? samples - kShiftUnits : 0;
    for (uint32_t j = done; j < inner / 2; ++j)
        SwapSamples(line + 2 * size_t{j}, line + 2 * size_t{inner - 1 - j});
    for (uint32_t j = inner; j < samples; ++j)
        CopySample(line + 2 * size_t{j}, line + 2 * size_t{j + kShiftUnits});
}

uint64_t SwapBytes(uint64_t x) {
#if defined(__GNUC__)
    return __builtin_bswap64(x);
#else
    uint64_t y = 0;
    for (int i = 0; i < 8; ++i, x >>= 8)
        y = (y << 8) | (x & 0xFF);
    return y;
#endif
}

// Reverses bytes [0, n): eight-byte words from both ends, byte-swapped, then the middle.
void ReverseBytes(uint8_t* bytes, uint32_t n) {
    uint8_t* front = bytes;
    uint8_t* back = bytes + n;
    while (back - front >= 16) {
        back -= 8;
        uint64_t a, b;
        std::memcpy(&a, front, 8);
        std::memcpy(&b, back, 8);
        a = SwapBytes(a);
        b = SwapBytes(b);
        std::memcpy(front, &b, 8);
        std::memcpy(back, &a, 8);
        front += 8;
    }
    std::reverse(front, back);
}

// 8-bit lines: the same, with `done` units (colour) or bytes (grey) at both ends of the
// mirrored range already in place by a vector loop below.
void FinishColour8(uint8_t* line, uint32_t lineBytes, uint32_t done) {
    const uint32_t units = lineBytes / 3;
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    uint8_t* front = line + 3 * size_t{done};
    uint8_t* back = line + 3 * size_t{inner - done};
    for (uint32_t u = done; u < inner / 2; ++u) {
        back -= 3;
        std::swap(front[0], back[0]);
        std::swap(front[2], back[2]);
        front += 3;
    }
    for (uint32_t u = inner; u < units; ++u) {
        line[3 * u] = line[3 * (u + kShiftUnits)];
        line[3 * u + 2] = line[3 * (u + kShiftUnits) + 2];
    }
}

void FinishGrey8(uint8_t* line, uint32_t lineBytes, uint32_t done) {
    const uint32_t inner = lineBytes > kShiftUnits ? lineBytes - kShiftUnits : 0;
    ReverseBytes(line + done, inner - 2 * done);
    for (uint32_t j = inner; j < lineBytes; ++j)
        line[j] = line[j + kShiftUnits];
}

#if defined(__SSE2__)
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
// MirrorGreyWindowAvx2). Returns the first unit not written.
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
#endif

// The window [first, end) of units of a line, mirrored and shifted, to `out` (unit `first` at
// out[0]), from unit `from` on. Unit u takes its moved samples from unit inner - 1 - u of the
// raw line, or u + 16 from the shifted range, and its kept ones (colour: the middle sample)
// from itself.
template <uint32_t SampleBytes, bool Colour>
void MirrorWindowPlain(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                       uint32_t from, uint8_t* out) {
    constexpr uint32_t kUnitBytes = Colour ? 3 * SampleBytes : SampleBytes;
    const uint32_t stop = std::max(from, std::min(end, inner));
    auto put = [&](uint32_t u, uint32_t source) {
        uint8_t* o = out + kUnitBytes * size_t{u - first};
        const uint8_t* s = line + kUnitBytes * size_t{source};
        std::memcpy(o, s, SampleBytes);
        if constexpr (Colour) {
            std::memcpy(o + SampleBytes, line + kUnitBytes * size_t{u} + SampleBytes, SampleBytes);
            std::memcpy(o + 2 * SampleBytes, s + 2 * SampleBytes, SampleBytes);
        }
    };
    uint32_t u = from;
#if defined(__SSE2__)
    if constexpr (Colour) {
        u = MirrorColourWindowSse2<SampleBytes>(line, inner, first, end, u, out);
    } else {
        u = MirrorGreyWindowSse2<SampleBytes>(line, inner, first, end, u, out);
    }
#endif
    if constexpr (Colour) {
        // A unit in one word of the next power-of-two size: the moved samples from the
        // mirrored unit, the middle from its own, stored whole while the next unit writes its
        // bytes again (the word's last bytes, read behind a mirrored unit, lie in the line).
        using Word = std::conditional_t<SampleBytes == 1, uint32_t, uint64_t>;
        constexpr uint8_t kMovedBytes[8] = {
            0xFF, SampleBytes == 2 ? 0xFF : 0, SampleBytes == 1 ? 0xFF : 0, 0, 0xFF, 0xFF, 0, 0};
        Word moved;
        std::memcpy(&moved, kMovedBytes, sizeof moved);
        for (; u < stop && u + 1 < end; ++u) {
            Word a, b;
            std::memcpy(&a, line + kUnitBytes * size_t{inner - 1 - u}, sizeof a);
            std::memcpy(&b, line + kUnitBytes * size_t{u}, sizeof b);
            const Word v = (a & moved) | (b & ~moved);
            std::memcpy(out + kUnitBytes * size_t{u - first}, &v, sizeof v);
        }
    } else if constexpr (SampleBytes == 1) {
        for (; u + 8 <= stop; u += 8) {
            uint64_t a;
            std::memcpy(&a, line + size_t{inner - 8 - u}, 8);
            a = SwapBytes(a);
            std::memcpy(out + size_t{u - first}, &a, 8);
        }
    } else {
        for (; u + 4 <= stop; u += 4) {
            uint64_t a;
            std::memcpy(&a, line + 2 * size_t{inner - 4 - u}, 8);
            a = SwapBytes(a);  // four samples reversed, each with its bytes swapped
            a = ((a >> 8) & 0x00FF00FF00FF00FFu) | ((a & 0x00FF00FF00FF00FFu) << 8);
            std::memcpy(out + 2 * size_t{u - first}, &a, 8);
        }
    }
    for (; u < stop; ++u)
        put(u, inner - 1 - u);
    for (; u < end; ++u)
        put(u, u + kShiftUnits);
}

// The vector loops below mirror pairs of chunks from both ends of the mirrored range inwards
// (each pair read completely before it is written) and return how far they got; FinishColour8
// and FinishGrey8 do the middle and the shift.

#if defined(S120_HAVE_AVX2_PATH)
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Reversed32(__m256i x) {
    const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, reverse), 0x4E);
}

// Grey: 32 bytes from each end per step.
S120_TARGET_AVX2 uint32_t MirrorGreyAvx2(uint8_t* line, uint32_t inner) {
    uint32_t done = 0;
    for (; 2 * (done + 32) <= inner; done += 32) {
        __m256i* front = reinterpret_cast<__m256i*>(line + done);
        __m256i* back = reinterpret_cast<__m256i*>(line + inner - done - 32);
        const __m256i f = _mm256_loadu_si256(front);
        const __m256i b = _mm256_loadu_si256(back);
        _mm256_storeu_si256(front, Reversed32(b));
        _mm256_storeu_si256(back, Reversed32(f));
    }
    return done;
}

// Colour: five units (15 bytes) from each end per step, in 16-byte registers. The sixteenth
// byte of each register is written back as it stands: at the front it is the next unit's, not
// yet touched; at the back it is the unit before, already final (the front is stored first,
// so where the two chunks meet the back's byte wins). The next pair is read before this one is
// written, so that no read waits for an overlapping write; the back's sixteenth byte, read
// before the previous pair wrote it, is taken from what that pair wrote.
S120_TARGET_AVX2 uint32_t MirrorColourAvx2(uint8_t* line, uint32_t inner) {
    constexpr uint32_t kUnits = 5;
    if (2 * kUnits > inner)
        return 0;
    // Byte c of unit i takes byte c of unit 4 - i; byte 1 and byte 15 keep their own.
    const __m128i order = _mm_setr_epi8(12, 1, 14, 9, 4, 11, 6, 7, 8, 3, 10, 5, 0, 13, 2, 15);
    const __m128i own = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, -1);
    const __m128i lastByte = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    auto front = [&](uint32_t done) { return reinterpret_cast<__m128i*>(line + 3 * size_t{done}); };
    auto back = [&](uint32_t done) {
        return reinterpret_cast<__m128i*>(line + 3 * size_t{inner - done - kUnits});
    };
    uint32_t done = 0;
    __m128i f = _mm_loadu_si128(front(0));
    __m128i b = _mm_loadu_si128(back(0));
    for (;;) {
        const uint32_t next = done + kUnits;
        const bool more = 2 * (next + kUnits) <= inner;
        __m128i nextF = f, nextB = b;
        if (more) {
            nextF = _mm_loadu_si128(front(next));
            nextB = _mm_loadu_si128(back(next));
        }
        const __m128i newF = _mm_blendv_epi8(_mm_shuffle_epi8(b, order), f, own);
        const __m128i newB = _mm_blendv_epi8(_mm_shuffle_epi8(f, order), b, own);
        _mm_storeu_si128(front(done), newF);
        _mm_storeu_si128(back(done), newB);
        done = next;
        if (!more)
            return done;
        f = nextF;
        // The byte after the next back chunk is the first one this back chunk wrote.
        b = _mm_blendv_epi8(nextB, _mm_slli_si128(newB, 15), lastByte);
    }
}

// Byte orders that reverse the order of the units of a 32-byte chunk holding `units` units of
// `unitBytes` bytes, keeping in place the middle sample of colour units and the bytes behind
// the last unit (`kept`). In a register: bytes from the chunk's own lane (`same`) and from its
// other lane (`crossed`); loaded from memory: bytes from its first 16 bytes (`low`) and from
// its last 16 (`high`), each loaded into both lanes. 0x80 picks nothing.
struct ChunkReversal {
    alignas(32) uint8_t same[32];
    alignas(32) uint8_t crossed[32];
    alignas(32) uint8_t low[32];
    alignas(32) uint8_t high[32];
    alignas(32) uint8_t kept[32];
    constexpr ChunkReversal(uint32_t unitBytes, uint32_t units, uint32_t sampleBytes, bool colour)
        : same(), crossed(), low(), high(), kept() {
        for (uint32_t p = 0; p < 32; ++p) {
            same[p] = crossed[p] = low[p] = high[p] = 0x80;
            const uint32_t unit = p / unitBytes, q = p % unitBytes;
            if (unit >= units || (colour && q / sampleBytes == 1)) {
                kept[p] = 0xFF;
                continue;
            }
            const uint32_t from = unitBytes * (units - 1 - unit) + q;
            const uint8_t index = static_cast<uint8_t>(from % 16);
            if (from / 16 == p / 16) {
                same[p] = index;
            } else {
                crossed[p] = index;
            }
            if (from < 16) {
                low[p] = index;
            } else {
                high[p] = index;
            }
        }
    }
};

// Ten 8-bit colour units (30 bytes), five 16-bit colour units (30 bytes), 32 grey bytes,
// 16 grey samples.
constexpr ChunkReversal kColour8Chunk(3, 10, 1, true);
constexpr ChunkReversal kColour16Chunk(6, 5, 2, true);
constexpr ChunkReversal kGrey8Chunk(1, 32, 1, false);
constexpr ChunkReversal kGrey16Chunk(2, 16, 2, false);

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE void Store32(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Load16Twice(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The chunk in `x` with its units reversed (bytes not moved are zero).
S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i ReverseUnits(__m256i x, __m256i same, __m256i crossed) {
    return _mm256_or_si256(_mm256_shuffle_epi8(x, same),
                           _mm256_shuffle_epi8(_mm256_permute4x64_epi64(x, 0x4E), crossed));
}

// 16-bit colour in place: five units (30 bytes) from each end per step, in the way of
// MirrorColourAvx2 with one sample for its one byte: the last sample of each register is
// written back as it stands (at the front the next unit's, not yet touched; at the back the
// unit before, already final, and where the two chunks meet the back's sample wins).
S120_TARGET_AVX2 uint32_t MirrorColour16Avx2(uint8_t* line, uint32_t inner) {
    constexpr uint32_t kUnits = 5;
    if (2 * kUnits > inner)
        return 0;
    const __m256i same = Load32(kColour16Chunk.same);
    const __m256i crossed = Load32(kColour16Chunk.crossed);
    const __m256i kept = Load32(kColour16Chunk.kept);
    const __m256i lastSample = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1);
    auto front = [&](uint32_t done) { return line + 6 * size_t{done}; };
    auto back = [&](uint32_t done) { return line + 6 * size_t{inner - done - kUnits}; };
    uint32_t done = 0;
    __m256i f = Load32(front(0));
    __m256i b = Load32(back(0));
    for (;;) {
        const uint32_t next = done + kUnits;
        const bool more = 2 * (next + kUnits) <= inner;
        __m256i nextF = f, nextB = b;
        if (more) {
            nextF = Load32(front(next));
            nextB = Load32(back(next));
        }
        const __m256i newF = _mm256_blendv_epi8(ReverseUnits(b, same, crossed), f, kept);
        const __m256i newB = _mm256_blendv_epi8(ReverseUnits(f, same, crossed), b, kept);
        Store32(front(done), newF);
        Store32(back(done), newB);
        done = next;
        if (!more)
            return done;
        f = nextF;
        // The sample after the next back chunk is the first one this back chunk wrote.
        const __m256i firstSample =
            _mm256_slli_si256(_mm256_permute2x128_si256(newB, newB, 0x08), 14);
        b = _mm256_blendv_epi8(nextB, firstSample, lastSample);
    }
}

// 16-bit grey in place: 16 samples from each end per step.
S120_TARGET_AVX2 uint32_t MirrorGrey16Avx2(uint8_t* line, uint32_t inner) {
    const __m256i same = Load32(kGrey16Chunk.same);
    const __m256i crossed = Load32(kGrey16Chunk.crossed);
    uint32_t done = 0;
    for (; 2 * (done + 16) <= inner; done += 16) {
        uint8_t* front = line + 2 * size_t{done};
        uint8_t* back = line + 2 * size_t{inner - done - 16};
        const __m256i f = Load32(front);
        const __m256i b = Load32(back);
        Store32(front, ReverseUnits(b, same, crossed));
        Store32(back, ReverseUnits(f, same, crossed));
    }
    return done;
}

// Colour windows: the mirrored units [first, ...) of a window written to `out` (unit `first`
// at out[0]), one chunk per step: the reversed chunk from the mirrored position, the middle
// samples from the unit's own. Every store stays inside the window, the bytes behind a chunk's
// last unit are written again by the next step. Returns the first unit not written.
template <uint32_t UnitBytes, uint32_t Units>
S120_TARGET_AVX2 uint32_t MirrorColourWindowAvx2(const uint8_t* line, uint32_t inner,
                                                 uint32_t first, uint32_t end, uint8_t* out,
                                                 const ChunkReversal& order) {
    const uint32_t stop = std::min(end, inner);
    const __m256i low = Load32(order.low);
    const __m256i high = Load32(order.high);
    const __m256i kept = Load32(order.kept);
    uint32_t u = first;
    for (; u + Units <= stop && UnitBytes * (end - u) >= 32; u += Units) {
        const uint8_t* from = line + UnitBytes * size_t{inner - Units - u};
        const __m256i v = _mm256_or_si256(_mm256_shuffle_epi8(Load16Twice(from), low),
                                          _mm256_shuffle_epi8(Load16Twice(from + 16), high));
        Store32(out + UnitBytes * size_t{u - first},
                _mm256_blendv_epi8(v, Load32(line + UnitBytes * size_t{u}), kept));
    }
    return u;
}

// Grey windows: a chunk from each end of the window's mirrored range per step, the one read
// forwards and the other backwards as the in-place loop does (reading the whole line backwards
// is slower); a last chunk or two, overlapping chunks already written with the same bytes, for
// the middle. Returns the first unit not written.
template <uint32_t UnitBytes>
S120_TARGET_AVX2 uint32_t MirrorGreyWindowAvx2(const uint8_t* line, uint32_t inner, uint32_t first,
                                               uint32_t end, uint8_t* out,
                                               const ChunkReversal& order) {
    constexpr uint32_t kUnits = 32 / UnitBytes;
    const uint32_t stop = std::min(end, inner);
    if (stop < first + kUnits)
        return first;
    const __m256i crossed = Load32(order.crossed);
    // Every grey byte comes from the other lane.
    auto reversed = [&](uint32_t u) S120_TARGET_AVX2 {
        return _mm256_shuffle_epi8(
            _mm256_permute4x64_epi64(Load32(line + UnitBytes * size_t{inner - kUnits - u}), 0x4E),
            crossed);
    };
    auto at = [&](uint32_t u) { return out + UnitBytes * size_t{u - first}; };
    uint32_t lo = first, hi = stop;
    for (; hi - lo >= 2 * kUnits; lo += kUnits, hi -= kUnits) {
        const __m256i f = reversed(lo);
        const __m256i b = reversed(hi - kUnits);
        Store32(at(lo), f);
        Store32(at(hi - kUnits), b);
    }
    if (hi - lo > kUnits) {
        Store32(at(lo), reversed(lo));
        lo += kUnits;
    }
    if (hi > lo)
        Store32(at(hi - kUnits), reversed(hi - kUnits));
    return stop;
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
// Byte orders of the permutes: all 64 bytes reversed; 21 three-byte units reversed (bytes 0
// and 2 of each, which the mask picks).
struct MirrorOrders {
    alignas(64) uint8_t reversed[64];
    alignas(64) uint8_t unitsReversed[64];
    uint64_t unitBytesMoved;
    constexpr MirrorOrders() : reversed(), unitsReversed(), unitBytesMoved(0) {
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t unit = i / 3, c = i % 3;
            reversed[i] = static_cast<uint8_t>(63 - i);
            unitsReversed[i] = static_cast<uint8_t>(i < 63 ? 3 * (20 - unit) + c : 63);
            if (i < 63 && c != 1)
                unitBytesMoved |= uint64_t{1} << i;
        }
    }
};
constexpr MirrorOrders kMirrorOrders;

S120_TARGET_AVX512 uint32_t MirrorGreyAvx512(uint8_t* line, uint32_t inner) {
    const __m512i reverse = _mm512_load_si512(kMirrorOrders.reversed);
    uint32_t done = 0;
    for (; 2 * (done + 64) <= inner; done += 64) {
        uint8_t* front = line + done;
        uint8_t* back = line + inner - done - 64;
        const __m512i f = _mm512_loadu_si512(front);
        const __m512i b = _mm512_loadu_si512(back);
        _mm512_storeu_si512(front, PermuteBytes(reverse, b));
        _mm512_storeu_si512(back, PermuteBytes(reverse, f));
    }
    return done;
}

// Colour: 21 units (63 bytes) from each end per step; one masked byte permute per chunk takes
// bytes 0 and 2 from the other chunk and keeps byte 1. The next pair is read before this one
// is written (the pairs do not overlap), so no read waits for the write just before it.
S120_TARGET_AVX512 uint32_t MirrorColourAvx512(uint8_t* line, uint32_t inner) {
    constexpr uint32_t kUnits = 21;
    if (2 * kUnits > inner)
        return 0;
    const __m512i index = _mm512_load_si512(kMirrorOrders.unitsReversed);
    const __mmask64 moved = kMirrorOrders.unitBytesMoved;
    const __mmask64 lanes = (uint64_t{1} << 63) - 1;
    auto front = [&](uint32_t done) { return line + 3 * size_t{done}; };
    auto back = [&](uint32_t done) { return line + 3 * size_t{inner - done - kUnits}; };
    uint32_t done = 0;
    __m512i f = _mm512_maskz_loadu_epi8(lanes, front(0));
    __m512i b = _mm512_maskz_loadu_epi8(lanes, back(0));
    for (;;) {
        const uint32_t next = done + kUnits;
        const bool more = 2 * (next + kUnits) <= inner;
        __m512i nextF = f, nextB = b;
        if (more) {
            nextF = _mm512_maskz_loadu_epi8(lanes, front(next));
            nextB = _mm512_maskz_loadu_epi8(lanes, back(next));
        }
        _mm512_mask_storeu_epi8(front(done), lanes,
                                _mm512_mask_permutexvar_epi8(f, moved, index, b));
        _mm512_mask_storeu_epi8(back(done), lanes,
                                _mm512_mask_permutexvar_epi8(b, moved, index, f));
        done = next;
        if (!more)
            return done;
        f = nextF;
        b = nextB;
    }
}
#endif

#if defined(S120_HAVE_AVX512_PATH)
// The byte order of one permute that reverses the order of `units` units of `unitBytes` bytes
// in a 64-byte chunk, and the lanes it moves: all but the middle sample of colour units and the
// bytes behind the last unit.
struct ChunkReversal64 {
    alignas(64) uint8_t index[64];
    uint64_t moved;
    constexpr ChunkReversal64(uint32_t unitBytes, uint32_t units, uint32_t sampleBytes, bool colour)
        : index(), moved(0) {
        for (uint32_t p = 0; p < 64; ++p) {
            const uint32_t unit = p / unitBytes, q = p % unitBytes;
            index[p] = static_cast<uint8_t>(p);
            if (unit >= units || (colour && q / sampleBytes == 1))
                continue;
            index[p] = static_cast<uint8_t>(unitBytes * (units - 1 - unit) + q);
            moved |= uint64_t{1} << p;
        }
    }
};

// 21 8-bit colour units (63 bytes), ten 16-bit colour units (60 bytes), 64 grey bytes, 32 grey
// samples.
constexpr ChunkReversal64 kColour8Chunk64(3, 21, 1, true);
constexpr ChunkReversal64 kColour16Chunk64(6, 10, 2, true);
constexpr ChunkReversal64 kGrey8Chunk64(1, 64, 1, false);
constexpr ChunkReversal64 kGrey16Chunk64(2, 32, 2, false);

// Colour windows as MirrorColourWindowAvx2 does, one masked byte permute per chunk: the moved
// samples from the mirrored chunk, the rest from the unit's own bytes.
template <uint32_t UnitBytes, uint32_t Units>
S120_TARGET_AVX512 uint32_t MirrorColourWindowAvx512(const uint8_t* line, uint32_t inner,
                                                     uint32_t first, uint32_t end, uint8_t* out,
                                                     const ChunkReversal64& order) {
    const uint32_t stop = std::min(end, inner);
    const __m512i index = _mm512_load_si512(order.index);
    const __mmask64 moved = order.moved;
    uint32_t u = first;
    for (; u + Units <= stop && UnitBytes * (end - u) >= 64; u += Units) {
        const __m512i from = _mm512_loadu_si512(line + UnitBytes * size_t{inner - Units - u});
        const __m512i own = _mm512_loadu_si512(line + UnitBytes * size_t{u});
        _mm512_storeu_si512(out + UnitBytes * size_t{u - first},
                            _mm512_mask_permutexvar_epi8(own, moved, index, from));
    }
    return u;
}

// Grey windows as MirrorGreyWindowAvx2 does, 64 bytes a chunk.
template <uint32_t UnitBytes>
S120_TARGET_AVX512 uint32_t MirrorGreyWindowAvx512(const uint8_t* line, uint32_t inner,
                                                   uint32_t first, uint32_t end, uint8_t* out,
                                                   const ChunkReversal64& order) {
    constexpr uint32_t kUnits = 64 / UnitBytes;
    const uint32_t stop = std::min(end, inner);
    if (stop < first + kUnits)
        return first;
    const __m512i index = _mm512_load_si512(order.index);
    auto reversed = [&](uint32_t u) S120_TARGET_AVX512 {
        return PermuteBytes(index,
                            _mm512_loadu_si512(line + UnitBytes * size_t{inner - kUnits - u}));
    };
    auto store = [&](uint32_t u, __m512i x) S120_TARGET_AVX512 {
        _mm512_storeu_si512(out + UnitBytes * size_t{u - first}, x);
    };
    uint32_t lo = first, hi = stop;
    for (; hi - lo >= 2 * kUnits; lo += kUnits, hi -= kUnits) {
        const __m512i f = reversed(lo);
        const __m512i b = reversed(hi - kUnits);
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
#endif

// Where the window of a line is had quicker by mirroring the line in place and copying the
// window: 8-bit and colour lines on processors without any vector loops here.
bool MirrorsInPlace(VectorLevel level, bool colour, uint32_t sampleBytes) {
#if defined(__SSE2__)
    constexpr bool kVectors = true;
#else
    constexpr bool kVectors = false;
#endif
    return level == VectorLevel::kBaseline && !kVectors && (colour || sampleBytes == 1);
}

}  // namespace

void MirrorAndShiftLines(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                         uint32_t bytesPerSample, VectorLevel level) {
    level = UsableVectorLevel(level);
    if (bytesPerSample != 1) {
        const uint32_t samples = colour ? lineBytes / 6 : lineBytes / 2;
        const uint32_t inner = samples > kShiftUnits ? samples - kShiftUnits : 0;
        for (uint32_t i = 0; i < lineCount; ++i) {
            uint8_t* line = lines + size_t{i} * lineBytes;
            uint32_t done = 0;
#if defined(S120_HAVE_AVX2_PATH)
            if (level >= VectorLevel::kAvx2)
                done = colour ? MirrorColour16Avx2(line, inner) : MirrorGrey16Avx2(line, inner);
#endif
            if (colour) {
                FinishColour16(line, lineBytes, done);
            } else {
                FinishGrey16(line, lineBytes, done);
            }
        }
        return;
    }
    const uint32_t units = colour ? lineBytes / 3 : lineBytes;
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    for (uint32_t i = 0; i < lineCount; ++i) {
        uint8_t* line = lines + size_t{i} * lineBytes;
        uint32_t done = 0;
#if defined(S120_HAVE_AVX512_PATH)
        if (level >= VectorLevel::kAvx512)
            done = colour ? MirrorColourAvx512(line, inner) : MirrorGreyAvx512(line, inner);
#endif
#if defined(S120_HAVE_AVX2_PATH)
        if (level == VectorLevel::kAvx2)
            done = colour ? MirrorColourAvx2(line, inner) : MirrorGreyAvx2(line, inner);
#endif
        if (colour) {
            FinishColour8(line, lineBytes, done);
        } else {
            FinishGrey8(line, lineBytes, done);
        }
    }
}

void MirrorAndShiftWindow(uint8_t* line, uint32_t lineBytes, bool colour, uint32_t bytesPerSample,
                          uint32_t firstByte, uint32_t windowBytes, uint8_t* out,
                          VectorLevel level) {
    const uint32_t sampleBytes = bytesPerSample == 1 ? 1 : 2;
    level = UsableVectorLevel(level);
    if (MirrorsInPlace(level, colour, sampleBytes)) {
        MirrorAndShiftLines(line, 1, lineBytes, colour, sampleBytes, level);
        std::memcpy(out, line + firstByte, windowBytes);
        return;
    }
    const uint32_t unitBytes = (colour ? 3 : 1) * sampleBytes;
    const uint32_t units = lineBytes / unitBytes;
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    const uint32_t first = std::min(firstByte / unitBytes, units);
    const uint32_t end = std::min(first + windowBytes / unitBytes, units);
    uint32_t from = first;
#if defined(S120_HAVE_AVX512_PATH)
    if (level >= VectorLevel::kAvx512) {
        if (colour) {
            from = sampleBytes == 1 ? MirrorColourWindowAvx512<3, 21>(line, inner, first, end, out,
                                                                      kColour8Chunk64)
                                    : MirrorColourWindowAvx512<6, 10>(line, inner, first, end, out,
                                                                      kColour16Chunk64);
        } else {
            from = sampleBytes == 1
                       ? MirrorGreyWindowAvx512<1>(line, inner, first, end, out, kGrey8Chunk64)
                       : MirrorGreyWindowAvx512<2>(line, inner, first, end, out, kGrey16Chunk64);
        }
    }
#endif
#if defined(S120_HAVE_AVX2_PATH)
    if (level == VectorLevel::kAvx2) {
        if (colour) {
            from = sampleBytes == 1
                       ? MirrorColourWindowAvx2<3, 10>(line, inner, first, end, out, kColour8Chunk)
                       : MirrorColourWindowAvx2<6, 5>(line, inner, first, end, out, kColour16Chunk);
        } else {
            from = sampleBytes == 1
                       ? MirrorGreyWindowAvx2<1>(line, inner, first, end, out, kGrey8Chunk)
                       : MirrorGreyWindowAvx2<2>(line, inner, first, end, out, kGrey16Chunk);
        }
    }
#else
    (void)level;
#endif
    if (colour) {
        if (sampleBytes == 1) {
            MirrorWindowPlain<1, true>(line, inner, first, end, from, out);
        } else {
            MirrorWindowPlain<2, true>(line, inner, first, end, from, out);
        }
    } else if (sampleBytes == 1) {
        MirrorWindowPlain<1, false>(line, inner, first, end, from, out);
    } else {
        MirrorWindowPlain<2, false>(line, inner, first, end, from, out);
    }
}

}  // namespace s120
