// An object found on the glass: a document or a photo, a rectangle as it lies, in inches from
// the bed's top-left corner (x to the right, y down the bed).
#pragma once

#include <array>

namespace s120layout {

struct BedPoint {
    double x = 0;  // inch
    double y = 0;  // inch
};

struct FoundRegion {
    // The object's own top-left, top-right, bottom-right and bottom-left corners, in the order
    // they have once it is upright.
    std::array<BedPoint, 4> corners{};
    // The turn of its top edge from the bed's x axis, degrees; positive turns it clockwise as the
    // bed is seen in the image (the right end lower).
    double angle = 0;
    double width = 0;   // inch, along its top edge
    double height = 0;  // inch, along its left edge
    // The object's outline is no single rectangle: objects that touch, found as one.
    bool merged = false;
};

}  // namespace s120layout
