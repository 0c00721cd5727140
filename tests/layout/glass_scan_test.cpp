// s120-scan --auto-crop and --photos on the virtual scanner, with scenes of known corners on
// its glass: what the tool reports finding, and the upright files it writes.
#include <gtest/gtest.h>

#include <cmath>

#include "found_report.h"
#include "glass_scene.h"
#include "image_readers.h"
#include "tool_runner.h"
#include "upright_region.h"

namespace s120::layouttest {
namespace {

using tooltest::RunTool;
using tooltest::TempDir;
using tooltest::ToolRun;

// Scenes are drawn at 300 dpi whatever resolution a test scans at, so the runs at 75 and 150 dpi
// start from a finer image than they deliver.
constexpr double kSceneDpi = 300;

// The pixels of an upright object's side at `dpi`: its length and what is kept beyond its
// edges, so that nothing of it is cut away.
double UprightPixels(double inch, double dpi) {
    // The bleed counts twice, once beyond each of the two opposite edges.
    return (inch + 2 * s120layout::kObjectBleed) * dpi;
}

tooltest::EnvironmentChanges Environment() {
    tooltest::EnvironmentChanges env = tooltest::BaseEnvironment();
    env["S120_SIM_SPEED"] = "16";
    return env;
}

// The mean colour of a patch of an upright photo around (u, v) inch.
std::array<double, 3> PatchColour(const tooltest::DecodedPage& page, double u, double v) {
    // Averages the 5 x 5 pixels around the point, so that one stray pixel weighs little. The point
    // is measured from the image's edge, bleed included, and must lie at least two pixels inside,
    // as the indices are not clamped. The page must hold three bytes per pixel; a grey one would
    // be misread.
    std::array<double, 3> sum{0, 0, 0};
    const int cx = int(u * page.xDpi), cy = int(v * page.yDpi);
    int count = 0;
    for (int y = cy - 2; y <= cy + 2; ++y) {
        for (int x = cx - 2; x <= cx + 2; ++x) {
            for (int k = 0; k < 3; ++k)
                sum[k] += page.data[(size_t(y) * page.width + x) * 3 + k];
            ++count;
        }
    }
    for (double& value : sum)
        value /= count;
    return sum;
}

TEST(GlassScan, AutoCropFindsTheTurnedPhotoAndWritesItUpright) {
    TempDir dir;
    const SceneObject photo{3.6, 4.4, 4.0, 3.0, 9.0};
    WritePpm(RenderScene({photo}, kSceneDpi), dir.File("scene.ppm"));
    const ToolRun run = RunTool({"-d", "sim:" + dir.File("scene.ppm"), "--auto-crop", "-v",
                                 "--resolution", "300", "-o", dir.File("crop.png")},
                                Environment());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<s120layout::FoundRegion> found = ReportedObjects(run.err);
    ASSERT_EQ(found.size(), 1u) << run.err;
    // 1.0 / 25.4 inch is 1 mm, and it bounds the worst of the four corners.
    EXPECT_LT(CornerError(found[0], photo), 1.0 / 25.4);
    EXPECT_NEAR(found[0].angle, photo.angle, 0.2);

    const tooltest::DecodedPage page = tooltest::ReadPng(dir.File("crop.png"));
    // The photo's own 4 x 3 inch make 1200 x 900 pixels at 300 dpi; the bleed comes on top, and 2
    // pixels are left as tolerance.
    EXPECT_NEAR(page.width, UprightPixels(4.0, 300), 2);
    EXPECT_NEAR(page.height, UprightPixels(3.0, 300), 2);
    // Upright: the dark square in the top-left corner, not in another.
    const auto dark = PatchColour(page, 0.4, 0.4);
    const auto light = PatchColour(page, 4.0 - 0.4, 3.0 - 0.4);
    // The square's colour in the scene, 20, 20, 30, sums to 70 against the limit of 150. A half
    // turn would swap the two patches.
    EXPECT_LT(dark[0] + dark[1] + dark[2], 150);
    EXPECT_GT(light[0] + light[1] + light[2], 200);
}

TEST(GlassScan, AutoCropScansTheWholeBedWhenNothingLiesOnIt) {
    TempDir dir;
    WritePpm(RenderScene({}, kSceneDpi), dir.File("scene.ppm"));
    const ToolRun run = RunTool({"-d", "sim:" + dir.File("scene.ppm"), "--auto-crop",
                                 "--resolution", "75", "--mode", "gray", "-o", dir.File("bed.pnm")},
                                Environment());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The notice is expected without -v. Finding nothing is not a failure: the exit status is 0
    // and a page is still written.
    EXPECT_NE(run.err.find("no document or photo found against the lid: the whole bed is "
                           "scanned"),
              std::string::npos)
        << run.err;
    const tooltest::DecodedPage page = tooltest::ReadPnm(dir.File("bed.pnm"));
    // The bed is 2552 x 3510 units of 1/300 inch. At 75 dpi that is 638 columns, and 877 rows,
    // because the integer division drops the half of 877.5.
    EXPECT_EQ(page.width, 2552u * 75 / 300);
    EXPECT_EQ(page.height, 3510u * 75 / 300);
}

TEST(GlassScan, PhotosAreEachWrittenUprightUnderTheBatchNames) {
    TempDir dir;
    const std::vector<SceneObject> photos = {
        {2.2, 2.0, 3.5, 2.5, -6.0}, {6.2, 3.0, 3.0, 4.0, 4.0}, {3.0, 8.0, 2.6, 2.0, 13.0}};
    WritePpm(RenderScene(photos, kSceneDpi), dir.File("scene.ppm"));
    const ToolRun run = RunTool({"-d", "sim:" + dir.File("scene.ppm"), "--photos", "-v",
                                 "--resolution", "150", "--batch=" + dir.File("photo%d.png")},
                                Environment());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<s120layout::FoundRegion> found = ReportedObjects(run.err);
    ASSERT_EQ(found.size(), photos.size()) << run.err;
    // Largest first: the 3 x 4 inch photo, then 3.5 x 2.5, then 2.6 x 2.
    const size_t order[] = {1, 0, 2};
    for (size_t i = 0; i < photos.size(); ++i) {
        // The areas are 12, 8.75 and 5.2 square inches, so found[0] is photos[1]. The files follow
        // the same order but count from 1: photo1.png holds found[0].
        const SceneObject& photo = photos[order[i]];
        SCOPED_TRACE(i);
        EXPECT_LT(CornerError(found[i], photo), 1.0 / 25.4);
        EXPECT_NEAR(found[i].angle, photo.angle, 0.2);
        const tooltest::DecodedPage page =
            tooltest::ReadPng(dir.File("photo" + std::to_string(i + 1) + ".png"));
        EXPECT_NEAR(page.width, UprightPixels(photo.width, 150), 2);
        EXPECT_NEAR(page.height, UprightPixels(photo.height, 150), 2);
    }
    // Three photos must give three files and no further one.
    EXPECT_FALSE(tooltest::FileExists(dir.File("photo4.png")));
}

TEST(GlassScan, PhotosThatTouchAreReportedAndKeptWhole) {
    TempDir dir;
    WritePpm(RenderScene({{2.5, 3.0, 3.0, 2.0, 5.0}, {4.9, 4.3, 3.0, 2.0, -4.0}}, kSceneDpi),
             dir.File("scene.ppm"));
    const ToolRun run = RunTool({"-d", "sim:" + dir.File("scene.ppm"), "--photos", "--resolution",
                                 "75", "--batch=" + dir.File("photo%d.pnm")},
                                Environment());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("object 1 is no single rectangle: photos that touch"), std::string::npos)
        << run.err;
    // One file that holds both as they lie: their outline spans 5.55 x 3.53 inch.
    const tooltest::DecodedPage page = tooltest::ReadPnm(dir.File("photo1.pnm"));
    // These are lower bounds because a margin may be kept around the outline: at 75 dpi at least
    // 415.5 x 264 pixels. A smaller page would have cut one of the photos.
    EXPECT_GE(page.width, 5.54 * 75);
    EXPECT_GE(page.height, 3.52 * 75);
    EXPECT_FALSE(tooltest::FileExists(dir.File("photo2.pnm")));
}

TEST(GlassScan, RefusesWhatALayoutScanCannotHave) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--auto-crop", "--photos"},
          {"--auto-crop", "--mode", "lineart"},
          {"--photos", "--depth", "16"},
          {"--auto-crop", "--preview"},
          {"--photos", "--batch-prompt"}}) {
        // The shared arguments name a device, an output and a format, so that what is left to
        // refuse is the combination appended to them.
        std::vector<std::string> full = {"-d", "sim", "-o", "/dev/null", "--format", "pnm"};
        full.insert(full.end(), args.begin(), args.end());
        const ToolRun run = RunTool(full, Environment());
        // args[1] labels the failure because args[0] repeats: three of the rows begin with
        // --auto-crop.
        EXPECT_EQ(run.exitStatus, 2) << args[1] << ": " << run.err;
    }
}

}  // namespace
}  // namespace s120::layouttest
