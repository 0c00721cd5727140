// How well s120-scan finds what lies on the virtual scanner's glass: for photos and text pages
// laid at known corners and turns, the largest distance of a found corner from the true one and
// the error of the turn (--auto-crop), the share of a page's words read into the searchable
// PDF (--ocr), and the tool's peak memory for a six-photo split at 600 dpi beside the size of
// its largest photo's page and of the whole bed's.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "found_report.h"
#include "glass_scene.h"
#include "text_page.h"
#include "tool_runner.h"

namespace {

using namespace s120::layouttest;
using s120::tooltest::RunTool;
using s120::tooltest::TempDir;
using s120::tooltest::ToolRun;

constexpr double kSceneDpi = 300;

s120::tooltest::EnvironmentChanges Environment() {
    auto env = s120::tooltest::BaseEnvironment();
    env["S120_SIM_SPEED"] = "16";
    return env;
}

// The largest corner distance in mm, and the turn's error in degrees.
std::pair<double, double> Errors(const s120layout::FoundRegion& found, const SceneObject& object) {
    return {CornerError(found, object) * 25.4, std::abs(found.angle - object.angle)};
}

void AutoCrop(const char* name, SceneObject object, bool text, double& worstCorner,
              double& worstAngle, double& worstWords) {
    TempDir dir;
    std::vector<std::string> words = KnownWords();
    if (text)
        words.resize(SetText(object, words, kSceneDpi));
    WritePpm(RenderScene({object}, kSceneDpi), dir.File("scene.ppm"));
    std::vector<std::string> args = {"-d",           "sim:" + dir.File("scene.ppm"),
                                     "--auto-crop",  "-v",
                                     "--resolution", text ? "300" : "150"};
    if (text) {
        args.insert(args.end(), {"--mode", "gray", "--ocr", "eng", "-o", dir.File("page.pdf")});
    } else {
        args.insert(args.end(), {"-o", dir.File("crop.png")});
    }
    const ToolRun run = RunTool(args, Environment());
    const std::vector<s120layout::FoundRegion> found = ReportedObjects(run.err);
    if (run.exitStatus != 0 || found.size() != 1) {
        std::printf("%-34s  failed (exit %d): %s\n", name, run.exitStatus, run.err.c_str());
        worstCorner = worstAngle = 1e9;
        return;
    }
    const auto [corner, angle] = Errors(found[0], object);
    worstCorner = std::max(worstCorner, corner);
    worstAngle = std::max(worstAngle, angle);
    std::printf("%-34s  corner error %.3f mm  angle error %.3f deg", name, corner, angle);
    if (text) {
        const auto pages = ReadSearchablePdf(dir.File("page.pdf"));
        const double accuracy = pages.empty() ? 0 : WordAccuracy(words, pages[0].words);
        worstWords = std::min(worstWords, accuracy);
        std::printf("  words read %.1f %% of %zu", accuracy * 100, words.size());
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main() {
    double corner = 0, angle = 0, words = 1;
    std::printf("--auto-crop, photos (150 dpi) and text pages (300 dpi grey, --ocr eng):\n");
    AutoCrop("photo 4x6 in straight", {2.5, 3.5, 4.0, 6.0, 0.0}, false, corner, angle, words);
    AutoCrop("photo 6x4 in at 2.5 deg", {4.3, 5.0, 6.0, 4.0, 2.5}, false, corner, angle, words);
    AutoCrop("photo 5x3.5 in at -6 deg", {5.0, 8.0, 5.0, 3.5, -6.0}, false, corner, angle, words);
    AutoCrop("photo 4x5 in at 10 deg", {3.2, 3.6, 4.0, 5.0, 10.0}, false, corner, angle, words);
    AutoCrop("photo 4x6 in at 15 deg", {4.25, 5.8, 4.0, 6.0, 15.0}, false, corner, angle, words);
    AutoCrop("photo 3x3 in at -15 deg", {6.2, 9.6, 3.0, 3.0, -15.0}, false, corner, angle, words);
    SceneObject straight{3.8, 3.2, 6.5, 5.0, 0.0, true};
    AutoCrop("text page straight", straight, true, corner, angle, words);
    SceneObject turned{4.25, 4.0, 6.5, 5.0, 8.0, true};
    AutoCrop("text page at 8 deg", turned, true, corner, angle, words);
    SceneObject far{4.25, 5.0, 6.0, 5.0, -15.0, true};
    AutoCrop("text page at -15 deg", far, true, corner, angle, words);
    std::printf(
        "worst: corner error %.3f mm (limit 1), angle error %.3f deg (limit 0.2), "
        "words read %.1f %% (limit 98)\n\n",
        corner, angle, words * 100);

    // Six photos at 600 dpi colour: each is scanned on its own window and held while it is
    // turned, so the peak follows the largest photo, not the bed.
    TempDir dir;
    const std::vector<SceneObject> photos = {
        {2.0, 1.8, 3.0, 2.2, 4.0},  {6.3, 2.0, 3.2, 2.4, -6.0}, {2.2, 5.5, 2.6, 3.6, 12.0},
        {6.2, 5.8, 3.0, 4.0, -2.0}, {2.1, 9.6, 3.4, 2.6, 1.0},  {6.3, 9.7, 2.8, 2.8, -14.0},
    };
    WritePpm(RenderScene(photos, kSceneDpi), dir.File("scene.ppm"));
    const ToolRun run = RunTool({"-d", "sim:" + dir.File("scene.ppm"), "--photos", "--resolution",
                                 "600", "--batch=" + dir.File("photo%d.png")},
                                Environment());
    double largest = 0;
    const SceneObject* largestPhoto = nullptr;
    double windowWidth = 0, windowLength = 0;  // inch
    for (const SceneObject& photo : photos) {
        const double w = std::abs(photo.width * std::cos(photo.angle * M_PI / 180)) +
                         std::abs(photo.height * std::sin(photo.angle * M_PI / 180));
        const double h = std::abs(photo.width * std::sin(photo.angle * M_PI / 180)) +
                         std::abs(photo.height * std::cos(photo.angle * M_PI / 180));
        if (w * h * 600 * 600 * 3 / 1024 > largest) {
            largest = w * h * 600 * 600 * 3 / 1024;
            largestPhoto = &photo;
            windowWidth = w;
            windowLength = h;
        }
    }
    // The same tool scanning just that photo's window, as a plain scan: what the process holds
    // without the split (the virtual scanner's scene, the driver, the writer).
    const auto mm = [](double inch) { return std::to_string(inch * 25.4); };
    const ToolRun plain = RunTool(
        {"-d", "sim:" + dir.File("scene.ppm"), "--resolution", "600", "-l",
         mm(largestPhoto->cx - windowWidth / 2), "-t", mm(largestPhoto->cy - windowLength / 2),
         "-x", mm(windowWidth), "-y", mm(windowLength), "-o", dir.File("plain.png")},
        Environment());
    const double bed = 8.5 * 11.7 * 600 * 600 * 3 / 1024;
    std::printf(
        "--photos, six photos at 600 dpi colour: exit %d, peak memory %ld KiB; a plain "
        "scan of the largest photo's window %ld KiB (exit %d); that window's page "
        "%.0f KiB, the whole bed's %.0f KiB\n",
        run.exitStatus, run.peakRssKb, plain.peakRssKb, plain.exitStatus, largest, bed);
    return 0;
}
