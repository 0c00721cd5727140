/*
 * Decides from measured levels whether the lamp gave light, by comparing maxima with black plus a
 * margin.
 */
#include "calibration/lamp_light.h"

#include <algorithm>

namespace s120 {

namespace {

uint32_t Brightest(std::span<const uint8_t> table) {
    uint32_t brightest = 0;
    // Stops before an unpaired last byte; an empty table gives 0.
    for (size_t k = 0; k + 1 < table.size(); k += 2)
        brightest = std::max<uint32_t>(brightest, table[k] | uint32_t{table[k + 1]} << 8);
    return brightest;
}

}  // namespace

bool TrialsSawLight(const std::array<int32_t, 3>& dimmer, const std::array<int32_t, 3>& brighter,
                    int32_t black) {
    for (size_t ch = 0; ch < dimmer.size(); ++ch) {
        // With black 8, a level of 13 is enough by itself; at 12 or less the rise must be at least
        // 3.
        if (brighter[ch] > black + kBlackMarginLevels ||
            brighter[ch] - dimmer[ch] > kTrialNoiseLevels)
            return true;
    }
    return false;
}

bool WhiteReferenceSawLight(std::span<const uint8_t> darkTable, std::span<const uint8_t> whiteTable,
                            int32_t black) {
    // Black 8 becomes 2048 counts, so with a dark maximum of 3000 the white one must reach 2048 +
    // 4096 = 6144.
    const uint32_t blackCounts = static_cast<uint32_t>(std::max(black, 0)) << 8;
    return Brightest(whiteTable) >= std::min(Brightest(darkTable), blackCounts) + kWhiteRiseCounts;
}

}  // namespace s120
