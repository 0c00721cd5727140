// Scenes of objects on the glass for the layout tests and benchmarks: photos (textured
// rectangles of known corners) and pages on the lid's white, drawn with their edges covered
// in proportion (each edge pixel the mean over its area), as a sensor sees them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "found_region.h"

namespace s120::layouttest {

// The lid's white and a page's, as 8-bit levels of the scene.
inline constexpr uint8_t kLidLevel = 217;  // the virtual scanner's lid, 0.85
inline constexpr uint8_t kPaperLevel = 245;

struct SceneObject {
    SceneObject() = default;
    SceneObject(double cx, double cy, double width, double height, double angle, bool paper = false)
        : cx(cx), cy(cy), width(width), height(height), angle(angle), paper(paper) {}

    double cx = 0, cy = 0;         // centre on the bed, inch
    double width = 4, height = 6;  // inch
    double angle = 0;              // degrees, clockwise as seen (the right end lower)
    bool paper = false;            // a page (white paper, dark words) rather than a photo
    // For a page: rendered upright at the scene's resolution, grey, width x height pixels.
    std::vector<uint8_t> page;
    int pageWidth = 0, pageHeight = 0;

    // The corners as they lie, in the order FoundRegion gives them.
    std::array<s120layout::BedPoint, 4> Corners() const;
};

struct Scene {
    int width = 0, height = 0;  // pixels
    double dpi = 300;
    std::vector<uint8_t> rgb;  // width * height * 3
};

// The scene of the objects on a bed of `bedWidth` x `bedLength` inches.
Scene RenderScene(const std::vector<SceneObject>& objects, double dpi, double bedWidth = 8.5,
                  double bedLength = 11.7);
// The scene as a binary PPM, which the virtual scanner reads.
void WritePpm(const Scene& scene, const std::string& path);

// A page of `words` set in DejaVu Sans at `points`, in lines from a margin of `margin` inch,
// dark on the paper's white, `width` x `height` inch at `dpi`: the page of a SceneObject.
// Returns how many of the words (from the first) the page holds.
size_t SetText(SceneObject& page, const std::vector<std::string>& words, double dpi,
               double points = 12, double margin = 0.8);

// The photo's texture at (u, v) inch from its top-left corner, red, green, blue: smooth
// colours with a dark square near the top-left corner, so that a turn or a mirror shows.
std::array<uint8_t, 3> PhotoColour(double u, double v);

}  // namespace s120::layouttest
