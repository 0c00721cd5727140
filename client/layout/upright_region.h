// A found object cut from the scan of its window and turned upright: one rotation by area
// mapping (leptonica's, a single bilinear-like pass over the samples), then the object's own
// rectangle cut from it.
#pragma once

#include <leptonica/allheaders.h>

#include "found_region.h"
#include "page_image.h"
#include "pix_handle.h"

namespace s120layout {

// Where the scan lies on the bed: its window's top-left corner and its resolution.
struct ScanPlace {
    double left = 0;  // inch
    double top = 0;   // inch
    double dpi = 300;
};

// Objects turned by less than this are only cut: a rotation would soften them for nothing.
inline constexpr double kLeastTurn = 0.02;  // degrees

// The upright object: the rectangle `area` of `pix`, as large as the region's sides at the
// scan's resolution. It is not cut out, so that the page is not held a third time.
struct UprightImage {
    PixHandle pix;
    PixArea area;
};

// What is kept beyond the found edges on every side: more than they are off at worst, so that
// nothing of the object is cut away.
inline constexpr double kObjectBleed = 0.3 / 25.4;  // inch

// `scan`: 8-bit grey or 32-bit colour, holding the region; it is let go as soon as it is turned.
// Null pix when the region lies outside the scan.
UprightImage UprightRegion(PixHandle scan, const ScanPlace& place, const FoundRegion& region,
                           double bleed = kObjectBleed);

}  // namespace s120layout
