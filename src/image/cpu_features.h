// Choice of the widest vector unit at run time, for the pixel loops that are compiled twice:
// once for the baseline instruction set and once for AVX2. Both versions perform the same
// integer and IEEE double operations (no fused multiply-add), so their output is identical.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define S120_HAVE_AVX2_PATH 1
#define S120_TARGET_AVX2 __attribute__((target("avx2")))
#endif

#if defined(__GNUC__)
#define S120_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define S120_ALWAYS_INLINE inline
#endif

namespace s120 {

inline bool CpuHasAvx2() {
#if defined(S120_HAVE_AVX2_PATH)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

}  // namespace s120
