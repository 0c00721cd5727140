#include "image/mirror_and_shift.h"

#include "image/byte_lookup.h"

#include <algorithm>
#include <cstring>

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

void MirrorAndShiftColour16(uint8_t* line, uint32_t lineBytes) {
    const uint32_t units = lineBytes / 6;
    const uint32_t inner = units > kShiftUnits ? units - kShiftUnits : 0;
    for (uint32_t u = 0; u < inner / 2; ++u) {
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

void MirrorAndShiftGrey16(uint8_t* line, uint32_t lineBytes) {
    const uint32_t samples = lineBytes / 2;
    const uint32_t inner = samples > kShiftUnits ? samples - kShiftUnits : 0;
    for (uint32_t j = 0; j < inner / 2; ++j)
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

}  // namespace

void MirrorAndShiftLines(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, bool colour,
                         uint32_t bytesPerSample, VectorLevel level) {
    if (bytesPerSample != 1) {
        for (uint32_t i = 0; i < lineCount; ++i) {
            uint8_t* line = lines + size_t{i} * lineBytes;
            if (colour) {
                MirrorAndShiftColour16(line, lineBytes);
            } else {
                MirrorAndShiftGrey16(line, lineBytes);
            }
        }
        return;
    }
    level = UsableVectorLevel(level);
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

}  // namespace s120
