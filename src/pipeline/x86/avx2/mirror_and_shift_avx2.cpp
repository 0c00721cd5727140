// Mirror and channel shift in 32-byte steps (AVX2): in place, where the loops mirror pairs of
// chunks from both ends of the mirrored range inwards (each pair read completely before it is
// written) and return how far they got, the plain loops doing the middle and the shift; and
// into a window.
#include "pipeline/x86/avx2/loops_avx2.h"

#include <algorithm>
#include <cstddef>

#if defined(S120_HAVE_AVX2_PATH)

namespace s120::avx2 {

namespace {

S120_TARGET_AVX2 S120_ALWAYS_INLINE __m256i Reversed32(__m256i x) {
    const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, reverse), 0x4E);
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

}  // namespace

// Grey: 32 bytes from each end per step.
S120_TARGET_AVX2 uint32_t MirrorGrey8(uint8_t* line, uint32_t inner) {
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
S120_TARGET_AVX2 uint32_t MirrorColour8(uint8_t* line, uint32_t inner) {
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

// 16-bit colour in place: five units (30 bytes) from each end per step, in the way of
// MirrorColourAvx2 with one sample for its one byte: the last sample of each register is
// written back as it stands (at the front the next unit's, not yet touched; at the back the
// unit before, already final, and where the two chunks meet the back's sample wins).
S120_TARGET_AVX2 uint32_t MirrorColour16(uint8_t* line, uint32_t inner) {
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
S120_TARGET_AVX2 uint32_t MirrorGrey16(uint8_t* line, uint32_t inner) {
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

// The windows from their first unit (these loops come first in their level's chain, see
// vector_loops.cpp).
S120_TARGET_AVX2 uint32_t MirrorWindowGrey8(const uint8_t* line, uint32_t inner, uint32_t first,
                                            uint32_t end, uint32_t from, uint8_t* out) {
    return from == first ? MirrorGreyWindowAvx2<1>(line, inner, first, end, out, kGrey8Chunk)
                         : from;
}

S120_TARGET_AVX2 uint32_t MirrorWindowColour8(const uint8_t* line, uint32_t inner, uint32_t first,
                                              uint32_t end, uint32_t from, uint8_t* out) {
    return from == first
               ? MirrorColourWindowAvx2<3, 10>(line, inner, first, end, out, kColour8Chunk)
               : from;
}

S120_TARGET_AVX2 uint32_t MirrorWindowGrey16(const uint8_t* line, uint32_t inner, uint32_t first,
                                             uint32_t end, uint32_t from, uint8_t* out) {
    return from == first ? MirrorGreyWindowAvx2<2>(line, inner, first, end, out, kGrey16Chunk)
                         : from;
}

S120_TARGET_AVX2 uint32_t MirrorWindowColour16(const uint8_t* line, uint32_t inner, uint32_t first,
                                               uint32_t end, uint32_t from, uint8_t* out) {
    return from == first
               ? MirrorColourWindowAvx2<6, 5>(line, inner, first, end, out, kColour16Chunk)
               : from;
}

}  // namespace s120::avx2

#endif  // S120_HAVE_AVX2_PATH
