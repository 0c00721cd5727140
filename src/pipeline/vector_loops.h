// The vector loops of the pixel stages, by level. Every stage keeps its plain loops in its own
// file; the x86 loops are in x86/sse2/, x86/avx2/ and x86/avx512/, a file per stage and level.
// A stage asks LoopsFor(its level) for the table of that level and runs the loop it finds for
// a step, or its own plain loop where the entry is null (every entry on processors other than
// x86 and 64-bit ARM, which build only the plain loops; ARM's NEON loops are in arm/neon/). The
// tables are filled in vector_loops.cpp, the one place where a level's loop is chosen and where the
// loops of several levels are put one after the other. Every x86 level fills all the entries the
// baseline fills, so what a stage prepares for its loops (scratch space, weights) does not depend
// on the level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/cpu_features.h"

namespace s120 {

// The records the loops take, defined beside the plain loops of their stage.
struct ByteColumns;      // scale_lines_internal.h
struct ChannelPattern;   // align_colour_lines_internal.h
struct GammaBytes;       // apply_gamma.h
struct PairColumns;      // scale_lines_internal.h
struct StepWindows;      // scale_lines_internal.h
struct StripTables;      // shading_internal.h
struct WholeLine;        // scale_lines_internal.h
struct WideStripTables;  // shading_internal.h

// Shading. 8-bit samples: by the integer fits (from src to dst), returning the samples done
// (whole blocks of fits); then by the quick estimate in place from `from` on, returning where
// it stopped. 16-bit samples: by the limits from `from` on (src to dst), then by the double
// formula in place, each returning where it stopped.
using ShadeFitted8Loop = uint32_t (*)(const uint8_t* src, uint8_t* dst, uint32_t count,
                                      const uint32_t* fits);
using ShadeEstimated8Loop = uint32_t (*)(uint8_t* line, uint32_t from, uint32_t count,
                                         const StripTables& tables);
using Shade16LimitedLoop = uint32_t (*)(const uint8_t* src, uint8_t* dst, uint32_t from,
                                        uint32_t count, const WideStripTables& tables);
using Shade16ExactLoop = uint32_t (*)(uint8_t* line, uint32_t from, uint32_t count,
                                      const WideStripTables& tables);

// Mirror and channel shift. In place: the units mirrored at each end of the line's mirrored
// range [0, inner), the same number at both; the plain loop does the middle and the shift.
// Into a window: the units [from, ...) of the window [first, end) of the line written to
// `out`, returning the first unit not written.
using MirrorLoop = uint32_t (*)(uint8_t* line, uint32_t inner);
using MirrorWindowLoop = uint32_t (*)(const uint8_t* line, uint32_t inner, uint32_t first,
                                      uint32_t end, uint32_t from, uint8_t* out);

// Colour line alignment: the bytes [0, k) of a line from the three channels' lines, k returned.
using CombineLoop = uint32_t (*)(uint8_t* out, const uint8_t* red, const uint8_t* green,
                                 const uint8_t* blue, uint32_t bytes,
                                 const ChannelPattern& pattern);

// The line filters: one whole output line from the lines above, at and below the centre.
using RegistrationLoop = void (*)(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                                  uint8_t* out, uint32_t n);
using NeighbourhoodLoop = void (*)(const uint8_t* above, const uint8_t* centre,
                                   const uint8_t* below, uint8_t* out, uint32_t n, uint32_t bpp,
                                   uint16_t* sums);

// Scaling: one whole output line from rows r0 and r1, in integers from the windows of 32
// output bytes (AVX-512) or of groups of eight, or by the double formula from the groups'
// windows (where every group has one) or from the per-byte columns.
using ScaleStepsLoop = void (*)(const uint8_t* r0, const uint8_t* r1, const WholeLine& w,
                                const PairColumns& pairs, const StepWindows& steps,
                                uint32_t outBytes, uint8_t* out, bool twoWindows);
using ScalePairsLoop = void (*)(const uint8_t* r0, const uint8_t* r1, const WholeLine& w,
                                const PairColumns& pairs, uint32_t outBytes, uint8_t* out,
                                bool wideWindows);
using ScaleWindowsLoop = void (*)(const uint8_t* r0, const uint8_t* r1, double fy,
                                  const ByteColumns& c, const PairColumns& windows,
                                  uint32_t outBytes, uint8_t* out, bool wideWindows);
using ScaleBytesLoop = void (*)(const uint8_t* r0, const uint8_t* r1, uint32_t rowBytes, double fy,
                                const ByteColumns& c, uint32_t outBytes, uint8_t* out);

// Gamma: whole colour lines, or `count` grey bytes, through the tables.
using GammaColourLoop = void (*)(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                                 const GammaBytes& bytes);
using GammaGreyLoop = void (*)(uint8_t* bytes, size_t count, const uint8_t* table);
// Gamma of 16-bit samples: the samples [0, k) of a line of `samples` samples (a multiple of
// three for colour), k returned, through the three tables one after the other in `tables`:
// sample j through table j % 3 for colour, through table `channel` for grey.
using GammaWideLoop = uint32_t (*)(uint8_t* line, uint32_t samples, const uint16_t* tables,
                                   bool colour, uint32_t channel);

// One-bit packing of whole lines, by a threshold on the samples (the dark ones are those below
// `below`) or through the tone table.
using PackBelowLoop = void (*)(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                               uint32_t packed, uint32_t below);
using PackTonedLoop = void (*)(uint8_t* lines, uint32_t lineCount, uint32_t lineBytes,
                               uint32_t packed, const uint8_t* tone);

struct VectorLoops {
    ShadeFitted8Loop shadeFitted8;
    bool fitsInPairs;  // the fitted loop reads the fits of two blocks at a time (AVX-512)
    ShadeEstimated8Loop shadeEstimated8;
    Shade16LimitedLoop shade16Limited;
    Shade16ExactLoop shade16Exact;

    MirrorLoop mirrorGrey8;
    MirrorLoop mirrorColour8;
    MirrorLoop mirrorGrey16;
    MirrorLoop mirrorColour16;
    MirrorWindowLoop mirrorWindowGrey8;
    MirrorWindowLoop mirrorWindowColour8;
    MirrorWindowLoop mirrorWindowGrey16;
    MirrorWindowLoop mirrorWindowColour16;

    CombineLoop combine;

    RegistrationLoop registrationLine;
    NeighbourhoodLoop shadowLine;
    NeighbourhoodLoop meanLine;

    ScaleStepsLoop scaleSteps;
    ScalePairsLoop scalePairs;
    ScaleWindowsLoop scaleWindows;
    ScaleBytesLoop scaleBytes;

    GammaColourLoop gammaColour;
    GammaGreyLoop gammaGrey;
    GammaWideLoop gammaWide;

    PackBelowLoop packBelow;
    PackTonedLoop packToned;
};

// The tables of the baseline, AVX2, AVX-512 and NEON levels (vector_loops.cpp).
extern const VectorLoops kVectorLoops[4];

// The loops of `level`, lowered to what the processor supports.
inline const VectorLoops& LoopsFor(VectorLevel level) {
    return kVectorLoops[static_cast<uint8_t>(UsableVectorLevel(level))];
}

}  // namespace s120
