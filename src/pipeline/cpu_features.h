// Choice of the vector unit at run time, for the pixel loops that are compiled several times:
// for the baseline instruction set (SSE2 on x86, plain C++ elsewhere), for AVX2 and for
// AVX-512 (F, BW, VL, DQ and VBMI: the byte permutes that make table lookups and pixel
// reordering cheap), and on 64-bit ARM for NEON, which every such processor has (the baseline
// there is the plain loops, so that NEON can be checked against them). Every version performs the
// same integer and IEEE double operations (no fused multiply-add), so their output is identical; a
// caller can force a lower level, which the tests do to check each one. Which loops each level runs
// is in vector_loops.h.
#pragma once

#include <cstdint>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define S120_HAVE_AVX2_PATH 1
#define S120_HAVE_AVX512_PATH 1
#define S120_TARGET_AVX2 __attribute__((target("avx2")))
#define S120_TARGET_AVX512 \
    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))
#endif

#if defined(__aarch64__) && defined(__ARM_NEON)
#define S120_HAVE_NEON_PATH 1
#endif

// The intrinsics, for every file with vector loops. GCC 12 reports the "undefined" source
// operand that many AVX-512 intrinsics pass internally as possibly uninitialised; that report
// is false and is silenced for the intrinsic headers only.
#if defined(S120_HAVE_AVX2_PATH)
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#if defined(__GNUC__)
#define S120_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define S120_ALWAYS_INLINE inline
#endif

// What a loop's caller guarantees (a bound, say), for a loop compiled apart from its caller,
// which would otherwise have to allow for 32-bit positions wrapping. A sanitizer build stops
// where it does not hold.
#if defined(__GNUC__)
#define S120_ASSUME(condition) ((condition) ? static_cast<void>(0) : __builtin_unreachable())
#else
#define S120_ASSUME(condition) static_cast<void>(0)
#endif

namespace s120 {

enum class VectorLevel : uint8_t {
    kBaseline = 0,
    kAvx2 = 1,
    kAvx512 = 2,
    kNeon = 3,  // 64-bit ARM only
};

// The widest level the processor (and the operating system, which must save the registers)
// supports.
inline VectorLevel CpuVectorLevel() {
#if defined(S120_HAVE_AVX2_PATH)
    static const VectorLevel level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx2")) {
            return VectorLevel::kAvx512;
        }
        return __builtin_cpu_supports("avx2") ? VectorLevel::kAvx2 : VectorLevel::kBaseline;
    }();
    return level;
#elif defined(S120_HAVE_NEON_PATH)
    return VectorLevel::kNeon;
#else
    return VectorLevel::kBaseline;
#endif
}

// `wanted`, lowered to what the processor supports.
inline VectorLevel UsableVectorLevel(VectorLevel wanted) {
#if defined(S120_HAVE_NEON_PATH)
    // The x86 levels are not there: they lower to the baseline.
    return wanted == VectorLevel::kNeon ? VectorLevel::kNeon : VectorLevel::kBaseline;
#else
    const VectorLevel cpu = CpuVectorLevel();
    return wanted < cpu ? wanted : cpu;
#endif
}

inline bool CpuHasAvx2() {
    const VectorLevel cpu = CpuVectorLevel();
    return cpu == VectorLevel::kAvx2 || cpu == VectorLevel::kAvx512;
}

inline const char* VectorLevelName(VectorLevel level) {
    switch (level) {
        case VectorLevel::kAvx512:
            return "avx512";
        case VectorLevel::kAvx2:
            return "avx2";
        case VectorLevel::kNeon:
            return "neon";
        default:
            return "baseline";
    }
}

}  // namespace s120
