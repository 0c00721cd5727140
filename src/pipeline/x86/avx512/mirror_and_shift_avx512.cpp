// Mirror and channel shift in 64-byte steps (AVX-512), in place (8-bit lines; the AVX2 loops
// serve 16-bit ones) and into a window, in the way of the AVX2 loops
// (x86/avx2/mirror_and_shift_avx2.cpp).
#include "pipeline/x86/avx512/loops_avx512.h"

#include <algorithm>
#include <cstddef>

#include "pipeline/x86/avx512/byte_lookup_avx512.h"

#if defined(S120_HAVE_AVX512_PATH)

namespace s120::avx512 {

namespace {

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

}  // namespace

S120_TARGET_AVX512 uint32_t MirrorGrey8(uint8_t* line, uint32_t inner) {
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
S120_TARGET_AVX512 uint32_t MirrorColour8(uint8_t* line, uint32_t inner) {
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

// The windows from their first unit (these loops come first in their level's chain, see
// vector_loops.cpp).
S120_TARGET_AVX512 uint32_t MirrorWindowGrey8(const uint8_t* line, uint32_t inner, uint32_t first,
                                              uint32_t end, uint32_t from, uint8_t* out) {
    return from == first ? MirrorGreyWindowAvx512<1>(line, inner, first, end, out, kGrey8Chunk64)
                         : from;
}

S120_TARGET_AVX512 uint32_t MirrorWindowColour8(const uint8_t* line, uint32_t inner, uint32_t first,
                                                uint32_t end, uint32_t from, uint8_t* out) {
    return from == first
               ? MirrorColourWindowAvx512<3, 21>(line, inner, first, end, out, kColour8Chunk64)
               : from;
}

S120_TARGET_AVX512 uint32_t MirrorWindowGrey16(const uint8_t* line, uint32_t inner, uint32_t first,
                                               uint32_t end, uint32_t from, uint8_t* out) {
    return from == first ? MirrorGreyWindowAvx512<2>(line, inner, first, end, out, kGrey16Chunk64)
                         : from;
}

S120_TARGET_AVX512 uint32_t MirrorWindowColour16(const uint8_t* line, uint32_t inner,
                                                 uint32_t first, uint32_t end, uint32_t from,
                                                 uint8_t* out) {
    return from == first
               ? MirrorColourWindowAvx512<6, 10>(line, inner, first, end, out, kColour16Chunk64)
               : from;
}

}  // namespace s120::avx512

#endif  // S120_HAVE_AVX512_PATH
