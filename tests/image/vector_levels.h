// The vector levels a pixel stage can be forced to on this processor, baseline first: the
// stages' tests run every one of them against the plain stages.
#pragma once

#include <vector>

#include "pipeline/cpu_features.h"

namespace s120::test {

inline std::vector<VectorLevel> VectorLevels() {
    std::vector<VectorLevel> levels;
    for (VectorLevel l :
         {VectorLevel::kBaseline, VectorLevel::kAvx2, VectorLevel::kAvx512, VectorLevel::kNeon}) {
        if (UsableVectorLevel(l) == l)
            levels.push_back(l);
    }
    return levels;
}

}  // namespace s120::test
