// Objects found on previews drawn with known corners: photos and pages at several turns and
// places, several photos at once, photos that touch, a bare lid; the found object turned
// upright from a finer scan; and the window scanned for an object.
#include <gtest/gtest.h>

#include <cmath>

#include "found_report.h"
#include "glass_scene.h"
#include "pix_handle.h"
#include "region_finder.h"
#include "region_window.h"
#include "upright_region.h"

namespace s120::layouttest {
namespace {

using s120layout::FindRegions;
using s120layout::FoundRegion;
using s120layout::PixHandle;

// One millimetre in inches, the unit of the regions and scene objects.
constexpr double kMm = 1 / 25.4;

// Packs the scene's three bytes per pixel into one 32-bit Leptonica word each. Rows are stepped by
// wpl, which counts words and not bytes.
PixHandle ToPix(const Scene& scene) {
    PixHandle pix(pixCreate(scene.width, scene.height, 32));
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < scene.height; ++y) {
        for (int x = 0; x < scene.width; ++x) {
            const uint8_t* p = &scene.rgb[(size_t(y) * scene.width + x) * 3];
            composeRGBPixel(p[0], p[1], p[2], &data[size_t(y) * wpl + x]);
        }
    }
    pixSetResolution(pix.get(), int(scene.dpi), int(scene.dpi));
    return pix;
}

// Draws the objects and searches the drawing directly, without a scanner. The preview starts at
// the bed's corner, so found corners compare with the scene's without an offset.
std::vector<FoundRegion> Find(const std::vector<SceneObject>& objects, double dpi = 150) {
    const Scene scene = RenderScene(objects, dpi);
    PixHandle pix = ToPix(scene);
    return FindRegions(pix.get(), {0, 0, dpi});
}

struct PlacedCase {
    const char* name;
    SceneObject object;
};

TEST(RegionFinder, FindsOneObjectsCornersAndTurnAtEveryPlaceAndAngle) {
    const PlacedCase cases[] = {
        {"photo straight", {2.5, 3.0, 4.0, 6.0, 0.0}},
        {"photo slightly turned", {4.0, 5.0, 6.0, 4.0, 0.7}},
        {"photo turned left", {4.2, 6.0, 5.0, 3.5, -7.5}},
        {"photo at 15 degrees", {4.25, 5.5, 4.0, 6.0, 15.0}},
        {"photo at -15 degrees near a corner", {2.8, 3.4, 4.0, 5.0, -15.0}},
        {"small square photo", {6.0, 9.0, 2.5, 2.5, 11.0}},
        {"page turned", {4.25, 5.85, 6.5, 9.0, 8.0, true}},
        {"page at -15 degrees", {4.25, 5.85, 5.5, 8.0, -15.0, true}},
    };
    // Photos are darker than the lid's 217 and paper, at 245, is lighter, so the cases need edges
    // found in both directions.
    for (const PlacedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<FoundRegion> found = Find({c.object});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_FALSE(found[0].merged);
        EXPECT_LT(CornerError(found[0], c.object), 1 * kMm);
        // Checked apart from the corners: with 1 mm allowed at each, the ends of a 6 inch side
        // could shift opposite ways and turn it by about 0.75 degrees.
        EXPECT_NEAR(found[0].angle, c.object.angle, 0.2);
        EXPECT_NEAR(found[0].width, c.object.width, 1 * kMm);
        EXPECT_NEAR(found[0].height, c.object.height, 1 * kMm);
    }
}

TEST(RegionFinder, FindsEachOfSeveralPhotosLargestFirst) {
    const std::vector<SceneObject> photos = {
        {2.0, 1.8, 3.0, 2.2, 4.0},  {6.3, 2.0, 3.2, 2.4, -6.0}, {2.2, 5.5, 2.6, 3.6, 12.0},
        {6.2, 5.8, 3.0, 4.0, -2.0}, {2.1, 9.6, 3.4, 2.6, 1.0},  {6.3, 9.7, 2.8, 2.8, -14.0},
    };
    const std::vector<FoundRegion> found = Find(photos);
    ASSERT_EQ(found.size(), photos.size());
    // The order goes by the measured sizes, and equal areas may stand either way round.
    for (size_t i = 1; i < found.size(); ++i)
        EXPECT_GE(found[i - 1].width * found[i - 1].height, found[i].width * found[i].height);
    // The regions come by size and not in the list's order, so each photo is paired with the
    // region whose corners fit it best. The photos are inches apart, so one region cannot pass for
    // two of them. The size check above ensures there are candidates before match is read.
    for (const SceneObject& photo : photos) {
        double best = 1e9;
        const FoundRegion* match = nullptr;
        for (const FoundRegion& region : found) {
            const double error = CornerError(region, photo);
            if (error < best)
                best = error, match = &region;
        }
        SCOPED_TRACE(photo.angle);
        EXPECT_LT(best, 1 * kMm);
        EXPECT_NEAR(match->angle, photo.angle, 0.2);
    }
}

TEST(RegionFinder, TellsPhotosThatTouchFromOne) {
    // Two photos laid corner over corner are one outline, and no rectangle.
    const std::vector<FoundRegion> found =
        Find({{2.5, 3.0, 3.0, 2.0, 5.0}, {4.9, 4.3, 3.0, 2.0, -4.0}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].merged);
    // A merged outline has no turn of its own and is reported as an upright box.
    EXPECT_DOUBLE_EQ(found[0].angle, 0.0);
    // Both lie within what is reported, so that a scan of it cuts neither.
    for (const SceneObject& photo :
         {SceneObject{2.5, 3.0, 3.0, 2.0, 5.0}, SceneObject{4.9, 4.3, 3.0, 2.0, -4.0}}) {
        for (const auto& p : photo.Corners()) {
            // With no turn, corner 0 holds the smallest x and y and corner 2 the largest, so these
            // two bound the whole region. The photos' true corners may stick out by 1 mm at most.
            EXPECT_GE(p.x, found[0].corners[0].x - 1 * kMm);
            EXPECT_GE(p.y, found[0].corners[0].y - 1 * kMm);
            EXPECT_LE(p.x, found[0].corners[2].x + 1 * kMm);
            EXPECT_LE(p.y, found[0].corners[2].y + 1 * kMm);
        }
    }
}

TEST(RegionFinder, FindsNothingOnTheBareLidNorInSpecks) {
    EXPECT_TRUE(Find({}).empty());
    // At 150 dpi the specks are 15 x 15 and 30 x 7.5 pixels: large enough to show on the preview,
    // yet too small to report.
    EXPECT_TRUE(Find({{3.0, 3.0, 0.1, 0.1, 0.0}, {5.0, 7.0, 0.2, 0.05, 0.0}}).empty());
}

TEST(UprightRegion, TurnsTheObjectUprightAtItsOwnSize) {
    const double dpi = 300;
    for (const double angle : {-12.0, 0.0, 6.5}) {
        SCOPED_TRACE(angle);
        const SceneObject photo{4.0, 5.0, 3.0, 2.0, angle};
        const Scene scene = RenderScene({photo}, dpi);
        // Drawn anew for each angle, because UprightRegion takes the image over by move.
        PixHandle pix = ToPix(scene);
        FoundRegion region;
        // The region is filled from the scene itself and not by FindRegions, so an error of the
        // finder cannot show up here as one of the turning.
        region.corners = photo.Corners();
        region.angle = angle;
        region.width = photo.width;
        region.height = photo.height;
        const s120layout::UprightImage upright =
            s120layout::UprightRegion(std::move(pix), {0, 0, dpi}, region, 0);
        ASSERT_TRUE(upright.pix);
        // The area is the object's bare size: 3 x 2 inch at 300 dpi.
        EXPECT_EQ(upright.area.width, 900);
        EXPECT_EQ(upright.area.height, 600);
        // The texture where it belongs: the dark square near the top-left corner, the colours
        // elsewhere, away from the turned edges.
        for (const auto& [u, v] : {std::pair{0.4, 0.4}, {1.5, 1.0}, {2.6, 1.7}, {0.3, 1.6}}) {
            l_int32 r, g, b;
            l_uint32 value = 0;
            // The object need not fill the upright image, so its top-left corner is taken from
            // area.
            pixGetPixel(upright.pix.get(), upright.area.left + int(u * dpi),
                        upright.area.top + int(v * dpi), &value);
            extractRGBValues(value, &r, &g, &b);
            const auto want = PhotoColour(u, v);
            // The points also tell wrong turns apart: after a half turn the dark square would
            // cover (2.6, 1.7), and after a top-to-bottom flip (0.3, 1.6). The 6 levels leave room
            // for resampling.
            EXPECT_NEAR(r, want[0], 6) << u << "," << v;
            EXPECT_NEAR(g, want[1], 6) << u << "," << v;
            EXPECT_NEAR(b, want[2], 6) << u << "," << v;
        }
    }
}

TEST(RegionWindow, HoldsTheObjectWithItsMarginWithinTheBed) {
    struct Case {
        const char* name;
        SceneObject object;
        uint16_t left, top, width, length;  // 1/300 inch
    };
    // Edges round outwards. In the first case left is 600 - 23.6 = 576.4, down to 576, and right
    // is 923.6, up to 924, so the width is 348. The margin ends at the bed: in the second case
    // left stops at 0, leaving 324, and in the third right stops at 2552, leaving 2552 - 2286 =
    // 266.
    const Case cases[] = {
        // 1 x 2 inch at (2, 3): 300 x 600 units and 2 mm (23.6 units) on each side.
        {"inside", {2.5, 4.0, 1.0, 2.0, 0.0}, 576, 876, 348, 648},
        {"at the bed's top-left corner", {0.5, 1.0, 1.0, 2.0, 0.0}, 0, 0, 324, 624},
        {"past the bed's far corner", {8.2, 11.5, 1.0, 1.0, 0.0}, 2286, 3276, 266, 234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FoundRegion region;
        // Only the corners are set, so the window has to follow from them and the bed's size.
        region.corners = c.object.Corners();
        const s120client::ScanWindow window = s120layout::RegionWindow(region, {2552, 3510});
        EXPECT_DOUBLE_EQ(window.left->value, c.left);
        EXPECT_DOUBLE_EQ(window.top->value, c.top);
        EXPECT_DOUBLE_EQ(window.width->value, c.width);
        EXPECT_DOUBLE_EQ(window.length->value, c.length);
    }
}

}  // namespace
}  // namespace s120::layouttest
