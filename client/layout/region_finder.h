// Objects on the glass found in a preview: what differs from the lid's white, each object's
// outline, and its edges measured to a fraction of a preview pixel, so that its corners and
// skew hold at the resolution of the scan that follows.
#pragma once

#include <leptonica/allheaders.h>

#include <vector>

#include "found_region.h"

namespace s120layout {

// Where the preview's pixels lie on the bed: its top-left corner and its resolution.
struct PreviewPlace {
    double left = 0;  // inch
    double top = 0;   // inch
    double dpi = 150;
};

struct FinderSettings {
    // An object differs from the lid by at least this much in one channel (of 255).
    int threshold = 12;
    // Smaller objects (either side, inch) are dust or marks on the lid.
    double minSide = 0.4;
};

// `preview`: 8-bit grey or 32-bit colour. The objects found, largest first.
std::vector<FoundRegion> FindRegions(PIX* preview, const PreviewPlace& place,
                                     const FinderSettings& settings = {});

}  // namespace s120layout
