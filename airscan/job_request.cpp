/*
 * Turns the settings a client posted into a JobRequest, or throws a 409 refusal that says why not.
 * DecideJob settles source, colour mode, format, resolution, region and tone in that order and
 * fills in what was left out, while DecideMode and DecideFormat write their part straight into the
 * job. The order matters where a check needs earlier results, as the one on 16-bit JPEG does. At
 * the end the settings are put through PlanScan as a trial.
 */
#include "job_request.h"

#include <strings.h>

#include <string>

#include "request_refusal.h"
#include "scan_plan.h"
#include "settings_error.h"

namespace s120airscan {

using s120client::ImageFormat;
using s120client::Length;
using s120client::LengthUnit;
using s120client::ScanMode;

namespace {

[[noreturn]] void Refuse(const std::string& reason) {
    throw RequestRefusal(kHttpConflict, reason);
}

// Ignores case, unlike DecideMode, which compares ColorMode names exactly.
bool Same(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// The size test keeps the subtraction from wrapping below zero. Comparing only the end lets a
// prefixed value such as pwg:ThreeHundredthsOfInches through.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Takes mode and depth together from the table: Grayscale16 gives Gray at depth 16. Whether the
// scanner can do 16 bits is left to DecideJob.
void DecideMode(const std::string& mode, JobRequest& job) {
    struct Known {
        const char* name;
        ScanMode mode;
        int depth;
    };
    static constexpr Known kModes[] = {
        {"RGB24", ScanMode::Color, 8},
        {"RGB48", ScanMode::Color, 16},
        {"Grayscale8", ScanMode::Gray, 8},
        {"Grayscale16", ScanMode::Gray, 16},
        {"BlackAndWhite1", ScanMode::Lineart, 1},
    };
    for (const Known& known : kModes) {
        if (mode == known.name) {
            job.settings.mode = known.mode;
            job.settings.depth = known.depth;
            job.colorMode = known.name;
            return;
        }
    }
    Refuse("ColorMode " + mode + " is not one this scanner scans in");
}

// A format has to pass twice: it must be among the scanner's media types and also be one of the
// three mapped to an ImageFormat here. Announcing a new type is therefore not enough to have it
// delivered.
void DecideFormat(const std::string& format, const ScannerDescription& scanner, JobRequest& job) {
    bool offered = false;
    for (const std::string& type : scanner.mediaTypes)
        offered = offered || Same(format, type.c_str());
    if (!offered)
        Refuse("DocumentFormat " + format + " is not offered here");
    if (Same(format, "image/jpeg")) {
        job.format = ImageFormat::Jpeg;
    } else if (Same(format, "image/png")) {
        job.format = ImageFormat::Png;
    } else if (Same(format, "application/pdf")) {
        job.format = ImageFormat::Pdf;
    } else {
        Refuse("DocumentFormat " + format + " is not delivered; use image/jpeg, image/png or " +
               "application/pdf");
    }
    // The table's spelling is stored, not the client's: IMAGE/PNG becomes image/png.
    for (const char* type : kMediaTypes) {
        if (Same(format, type))
            job.mediaType = type;
    }
}

long Tone(const std::optional<long>& value, const char* name, int min, int max, int normal) {
    if (!value)
        return normal;
    if (*value < min || *value > max) {
        Refuse(std::string(name) + " " + std::to_string(*value) + " is outside " +
               std::to_string(min) + ".." + std::to_string(max));
    }
    return *value;
}

}  // namespace

// scanner.mediaTypes and scanner.resolutions must not be empty, even when the client sends a
// format and a resolution. The resolutions must be in ascending order, since the first and last
// serve as the bounds.
JobRequest DecideJob(const EsclScanSettings& sent, const ScannerDescription& scanner) {
    JobRequest job;
    if (sent.inputSource && !Same(*sent.inputSource, "Platen"))
        Refuse("InputSource " + *sent.inputSource + ": this scanner has only a platen");
    if (sent.duplex.value_or(false))
        Refuse("this scanner has no duplex unit");

    DecideMode(sent.colorMode.value_or("RGB24"), job);
    if (job.settings.depth == 16 && !scanner.sixteenBit)
        Refuse("ColorMode " + job.colorMode + " is not one this scanner scans in");
    DecideFormat(sent.documentFormat.value_or(scanner.mediaTypes.front()), scanner, job);
    // This applies to a defaulted format as well: RGB48 without a DocumentFormat is refused if the
    // first announced type is image/jpeg.
    if (job.settings.depth == 16 && job.format == ImageFormat::Jpeg)
        Refuse("image/jpeg holds 8 bits per sample; ask for " + job.colorMode +
               " as image/png or application/pdf");

    // A preview without a resolution is a quick look at the lowest one.
    const bool preview = sent.intent && Same(*sent.intent, "Preview");
    const long fallback = preview ? scanner.resolutions.front() : 300;
    // Either axis stands in for the other: YResolution 600 alone gives 600 by 600, XResolution 200
    // alone gives 200 by 200, and neither gives the fallback twice.
    const long x = sent.xResolution.value_or(sent.yResolution.value_or(fallback));
    const long y = sent.yResolution.value_or(x);
    if (x != y) {
        Refuse("XResolution " + std::to_string(x) + " and YResolution " + std::to_string(y) +
               " differ; this scanner scans at the same resolution both ways");
    }
    if (x < scanner.resolutions.front() || x > scanner.resolutions.back()) {
        Refuse("resolution " + std::to_string(x) + " is outside " +
               std::to_string(scanner.resolutions.front()) + ".." +
               std::to_string(scanner.resolutions.back()) + " dpi");
    }
    job.settings.resolution = static_cast<int>(x);

    if (sent.regionCount > 1)
        Refuse("this scanner scans one region at a time");
    if (sent.region) {
        const EsclRegion& region = *sent.region;
        if (region.units && !EndsWith(*region.units, "ThreeHundredthsOfInches"))
            Refuse("ContentRegionUnits " + *region.units + ": regions are in 1/300 inch");
        const long left = region.xOffset.value_or(0);
        const long top = region.yOffset.value_or(0);
        // At least kMinRegion must remain between the start and the far edge. On a bed 2550 wide
        // with a minimum of 16, say, an offset of 2534 passes and 2535 does not.
        if (left + kMinRegion > scanner.bedWidth || top + kMinRegion > scanner.bedLength)
            Refuse("the scan region starts outside the platen");
        // Sizes a little past the far edge (a Letter or A4 page on a bed of nearly that
        // size) are brought back to the edge when the scan is planned.
        if (region.width && *region.width < kMinRegion)
            Refuse("the scan region's Width is below the minimum of " + std::to_string(kMinRegion));
        if (region.height && *region.height < kMinRegion)
            Refuse("the scan region's Height is below the minimum of " +
                   std::to_string(kMinRegion));
        auto units300 = [](long value) { return Length(static_cast<double>(value)); };
        job.settings.window.left = units300(left);
        job.settings.window.top = units300(top);
        // Without a Width the window keeps its own default. A larger one is cut to 65535, about
        // 218 inches, before it is converted.
        if (region.width)
            job.settings.window.width = units300(std::min<long>(*region.width, 65535));
        if (region.height)
            job.settings.window.length = units300(std::min<long>(*region.height, 65535));
    }

    // Shifted from 0..200 to -100..100: 150 becomes 50, and a missing value becomes 100 - 100 = 0.
    // Contrast works the same way; the threshold is passed on unshifted.
    job.settings.tone.brightness = static_cast<int>(
        Tone(sent.brightness, "Brightness", kBrightnessMin, kBrightnessMax, kBrightnessNormal) -
        kBrightnessNormal);
    job.settings.tone.contrast = static_cast<int>(
        Tone(sent.contrast, "Contrast", kContrastMin, kContrastMax, kContrastNormal) -
        kContrastNormal);
    job.settings.tone.threshold = static_cast<int>(
        Tone(sent.threshold, "Threshold", kThresholdMin, kThresholdMax, kThresholdNormal));

    // The plan itself is thrown away. The call is made for its SettingsError, so that settings it
    // rejects are answered with 409 before a job is returned.
    try {
        s120client::PlanScan(job.settings,
                             s120client::BedSize{scanner.bedWidth, scanner.bedLength});
    } catch (const s120client::SettingsError& error) {
        Refuse(error.what());
    }
    return job;
}

}  // namespace s120airscan
