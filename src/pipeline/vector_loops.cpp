// The tables of vector loops, one per level: which loop every step of every stage runs at that
// level. Where a level has no loop of its own for a step it takes a narrower level's, and where
// a wider loop leaves part of the work to a narrower one the table puts the two together:
// - the AVX-512 line filters leave lines too short for their steps to the AVX2 ones;
// - the AVX2 one-bit packing leaves lines of fewer than four groups to the SSE2 one;
// - the AVX-512 level mirrors 16-bit lines in place with the AVX2 loops, and at every level the
//   mirror into a window goes on in SSE2 steps where the wider ones stop;
// - the 16-bit shading by the limits goes on with each narrower level's loop in turn.
#include "pipeline/vector_loops.h"

#include "pipeline/arm/neon/loops_neon.h"
#include "pipeline/x86/avx2/loops_avx2.h"
#include "pipeline/x86/avx512/loops_avx512.h"
#include "pipeline/x86/sse2/loops_sse2.h"

#if defined(S120_HAVE_AVX2_PATH) && !defined(__SSE2__)
#error "the pixel pipeline's files are built with SSE2 on x86 (see src/pipeline/CMakeLists.txt)"
#endif

namespace s120 {

namespace {

// The first loop takes the line, or returns false and the second one takes it.
template <auto First, auto Second>
struct OrElse;
template <typename... Args, bool (*First)(Args...), void (*Second)(Args...)>
struct OrElse<First, Second> {
    static void Run(Args... args) {
        if (!First(args...))
            Second(args...);
    }
};

// Each loop goes on from where the one before it stopped.
template <MirrorWindowLoop... Loops>
uint32_t MirrorWindowChain(const uint8_t* line, uint32_t inner, uint32_t first, uint32_t end,
                           uint32_t from, uint8_t* out) {
    ((from = Loops(line, inner, first, end, from, out)), ...);
    return from;
}

template <Shade16LimitedLoop... Loops>
uint32_t Shade16Chain(const uint8_t* src, uint8_t* dst, uint32_t from, uint32_t count,
                      const WideStripTables& t) {
    ((from = Loops(src, dst, from, count, t)), ...);
    return from;
}

#if defined(__SSE2__)
constexpr VectorLoops kBaselineLoops = {
    .shadeFitted8 = sse2::ShadeFitted8,
    .fitsInPairs = false,
    .shadeEstimated8 = sse2::ShadeEstimated8,
    .shade16Limited = sse2::Shade16Limited,
    .shade16Exact = sse2::Shade16Exact,

    .mirrorGrey8 = nullptr,
    .mirrorColour8 = nullptr,
    .mirrorGrey16 = nullptr,
    .mirrorColour16 = nullptr,
    .mirrorWindowGrey8 = sse2::MirrorWindowGrey8,
    .mirrorWindowColour8 = sse2::MirrorWindowColour8,
    .mirrorWindowGrey16 = sse2::MirrorWindowGrey16,
    .mirrorWindowColour16 = sse2::MirrorWindowColour16,

    .combine = sse2::Combine,

    .registrationLine = sse2::RegistrationLine,
    .shadowLine = sse2::ShadowLine,
    .meanLine = sse2::MeanLine,

    .scaleSteps = nullptr,
    .scalePairs = nullptr,
    .scaleWindows = nullptr,
    .scaleBytes = nullptr,

    .gammaColour = nullptr,
    .gammaGrey = nullptr,
    .gammaWide = nullptr,

    .packBelow = sse2::PackBelow,
    .packToned = sse2::PackToned,
};
#else
// The plain loops of every stage.
constexpr VectorLoops kBaselineLoops = {};
#endif

#if defined(S120_HAVE_AVX2_PATH)
constexpr VectorLoops kAvx2Loops = {
    .shadeFitted8 = avx2::ShadeFitted8,
    .fitsInPairs = false,
    .shadeEstimated8 = sse2::ShadeEstimated8,
    .shade16Limited = Shade16Chain<avx2::Shade16Limited, sse2::Shade16Limited>,
    .shade16Exact = sse2::Shade16Exact,

    .mirrorGrey8 = avx2::MirrorGrey8,
    .mirrorColour8 = avx2::MirrorColour8,
    .mirrorGrey16 = avx2::MirrorGrey16,
    .mirrorColour16 = avx2::MirrorColour16,
    .mirrorWindowGrey8 = MirrorWindowChain<avx2::MirrorWindowGrey8, sse2::MirrorWindowGrey8>,
    .mirrorWindowColour8 = MirrorWindowChain<avx2::MirrorWindowColour8, sse2::MirrorWindowColour8>,
    .mirrorWindowGrey16 = MirrorWindowChain<avx2::MirrorWindowGrey16, sse2::MirrorWindowGrey16>,
    .mirrorWindowColour16 =
        MirrorWindowChain<avx2::MirrorWindowColour16, sse2::MirrorWindowColour16>,

    .combine = avx2::Combine,

    .registrationLine = avx2::RegistrationLine,
    .shadowLine = avx2::ShadowLine,
    .meanLine = avx2::MeanLine,

    .scaleSteps = nullptr,
    .scalePairs = avx2::ScalePairs,
    .scaleWindows = avx2::ScaleWindows,
    .scaleBytes = avx2::ScaleBytes,

    .gammaColour = avx2::GammaColour,
    .gammaGrey = avx2::GammaGrey,
    .gammaWide = avx2::GammaWide,

    .packBelow = OrElse<avx2::PackBelow, sse2::PackBelow>::Run,
    .packToned = OrElse<avx2::PackToned, sse2::PackToned>::Run,
};
#endif

#if defined(S120_HAVE_AVX512_PATH)
constexpr VectorLoops kAvx512Loops = {
    .shadeFitted8 = avx512::ShadeFitted8,
    .fitsInPairs = true,
    .shadeEstimated8 = sse2::ShadeEstimated8,
    .shade16Limited =
        Shade16Chain<avx512::Shade16Limited, avx2::Shade16Limited, sse2::Shade16Limited>,
    .shade16Exact = sse2::Shade16Exact,

    .mirrorGrey8 = avx512::MirrorGrey8,
    .mirrorColour8 = avx512::MirrorColour8,
    .mirrorGrey16 = avx2::MirrorGrey16,
    .mirrorColour16 = avx2::MirrorColour16,
    .mirrorWindowGrey8 = MirrorWindowChain<avx512::MirrorWindowGrey8, sse2::MirrorWindowGrey8>,
    .mirrorWindowColour8 =
        MirrorWindowChain<avx512::MirrorWindowColour8, sse2::MirrorWindowColour8>,
    .mirrorWindowGrey16 = MirrorWindowChain<avx512::MirrorWindowGrey16, sse2::MirrorWindowGrey16>,
    .mirrorWindowColour16 =
        MirrorWindowChain<avx512::MirrorWindowColour16, sse2::MirrorWindowColour16>,

    .combine = avx512::Combine,

    .registrationLine = OrElse<avx512::RegistrationLine, avx2::RegistrationLine>::Run,
    .shadowLine = OrElse<avx512::ShadowLine, avx2::ShadowLine>::Run,
    .meanLine = OrElse<avx512::MeanLine, avx2::MeanLine>::Run,

    // The AVX2 integer loop where the step windows cannot be had; the double formula by the
    // AVX-512 loop whether or not every group has a window.
    .scaleSteps = avx512::ScaleSteps,
    .scalePairs = avx2::ScalePairs,
    .scaleWindows = nullptr,
    .scaleBytes = avx512::ScaleBytes,

    .gammaColour = avx512::GammaColour,
    .gammaGrey = avx512::GammaGrey,
    .gammaWide = avx2::GammaWide,

    .packBelow = avx512::PackBelow,
    .packToned = avx512::PackToned,
};
#endif

#if defined(S120_HAVE_NEON_PATH)
// The steps that pay, of 8-bit lines (and the colour line alignment at both sample sizes);
// every other entry is null and takes the plain loop.
constexpr VectorLoops kNeonLoops = {
    .shadeFitted8 = neon::ShadeFitted8,
    .fitsInPairs = false,
    .shadeEstimated8 = nullptr,
    .shade16Limited = nullptr,
    .shade16Exact = nullptr,

    .mirrorGrey8 = neon::MirrorGrey8,
    .mirrorColour8 = nullptr,
    .mirrorGrey16 = nullptr,
    .mirrorColour16 = nullptr,
    .mirrorWindowGrey8 = nullptr,
    .mirrorWindowColour8 = nullptr,
    .mirrorWindowGrey16 = nullptr,
    .mirrorWindowColour16 = nullptr,

    .combine = neon::Combine,

    .registrationLine = nullptr,
    .shadowLine = nullptr,
    .meanLine = nullptr,

    .scaleSteps = nullptr,
    .scalePairs = nullptr,
    .scaleWindows = nullptr,
    .scaleBytes = nullptr,

    .gammaColour = neon::GammaColour,
    .gammaGrey = neon::GammaGrey,
    .gammaWide = nullptr,

    .packBelow = neon::PackBelow,
    .packToned = nullptr,
};
#endif

}  // namespace

// By level: baseline, AVX2, AVX-512, NEON (a level the build has no loops for is never asked
// for).
constinit const VectorLoops kVectorLoops[4] = {
    kBaselineLoops,
#if defined(S120_HAVE_AVX2_PATH)
    kAvx2Loops,
#else
    kBaselineLoops,
#endif
#if defined(S120_HAVE_AVX512_PATH)
    kAvx512Loops,
#else
    kBaselineLoops,
#endif
#if defined(S120_HAVE_NEON_PATH)
    kNeonLoops,
#else
    kBaselineLoops,
#endif
};

}  // namespace s120
