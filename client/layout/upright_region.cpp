/*
 * Turns a scan so that the region's sides lie level, follows the region's centre through that
 * turn, and returns the image with the rectangle to cut around that centre. Merged regions and
 * tiny angles skip the rotation and pass the scan through.
 */
#include "upright_region.h"

#include <algorithm>
#include <cmath>

namespace s120layout {

UprightImage UprightRegion(PixHandle scan, const ScanPlace& place, const FoundRegion& region,
                           double bleed) {
    const double width = pixGetWidth(scan.get()), height = pixGetHeight(scan.get());
    double cx = 0, cy = 0;
    for (const BedPoint& p : region.corners) {
        // Averages the four corners, moved from bed inches to scan pixels, into the object's
        // centre.
        cx += (p.x - place.left) * place.dpi / 4;
        cy += (p.y - place.top) * place.dpi / 4;
    }
    const double turn = region.merged ? 0 : region.angle * M_PI / 180;
    PixHandle turned;
    if (std::abs(region.angle) >= kLeastTurn && !region.merged) {
        // Leptonica turns about the image's centre, clockwise for a positive angle: the object
        // turned the other way comes upright, and its centre moves with the turn.
        turned.reset(pixRotate(scan.get(), static_cast<l_float32>(-turn), L_ROTATE_AREA_MAP,
                               L_BRING_IN_WHITE, 0, 0));
        if (turned)
            pixCopyResolution(turned.get(), scan.get());
        scan.reset();
        const double ox = width / 2, oy = height / 2;
        const double dx = cx - ox, dy = cy - oy;
        // Must use the same angle and centre as pixRotate above, or the cut would miss the object.
        const double c = std::cos(-turn), s = std::sin(-turn);
        cx = ox + c * dx - s * dy;
        cy = oy + s * dx + c * dy;
    } else {
        turned = std::move(scan);
    }
    if (!turned)
        return {};
    const double w = (region.width + 2 * bleed) * place.dpi;
    const double h = (region.height + 2 * bleed) * place.dpi;
    // The rectangle is limited to the image: a 2 inch side at 300 dpi with the default bleed asks
    // for 607 pixels, fewer at the border. A region starting past the right or bottom edge leaves
    // no size and gives a null pix.
    const int x0 = std::max(0, static_cast<int>(std::lround(cx - w / 2)));
    const int y0 = std::max(0, static_cast<int>(std::lround(cy - h / 2)));
    const int bw = std::min(static_cast<int>(std::lround(w)), pixGetWidth(turned.get()) - x0);
    const int bh = std::min(static_cast<int>(std::lround(h)), pixGetHeight(turned.get()) - y0);
    if (bw <= 0 || bh <= 0)
        return {};
    return {std::move(turned), PixArea{x0, y0, bw, bh}};
}

}  // namespace s120layout
