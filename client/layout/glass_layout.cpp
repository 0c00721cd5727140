/*
 * Finds objects with a preview of the bed, then scans one of them in its own window. In both
 * passes the session fills a PageImage in memory, because finding and turning need the whole
 * picture. Survey's regions are the input for ScanUpright, and the inch coordinates they use let a
 * region found at one resolution be scanned at another.
 */
#include "glass_layout.h"

#include "page_image.h"
#include "region_finder.h"
#include "region_window.h"
#include "upright_region.h"

namespace s120layout {

using s120client::Outcome;

GlassLayout::GlassLayout(s120client::ScannerSession& session, s120client::BedSize bed,
                         size_t bufferBytes)
    : session_(session), bed_(bed), bufferBytes_(bufferBytes) {}

Outcome GlassLayout::Survey(std::vector<FoundRegion>& regions) {
    s120client::ScanSettings preview;
    preview.mode = s120client::ScanMode::Color;
    preview.depth = 8;
    preview.resolution = kSurveyResolution;
    const s120client::ScanPlan plan = s120client::PlanScan(preview, bed_);
    PageImage image;
    Outcome scanned = session_.ScanPage(plan, image, bufferBytes_);
    if (!scanned.ok())
        return scanned;
    PixHandle pix = image.Take();
    if (!pix)
        return Outcome::Fail(s120client::kOutcomeFailed, "the preview came incomplete");
    // The plan's offsets are divided by 300 whatever the scan's resolution, and in floating point:
    // 450 gives 1.5, where integer division would give 1. The regions are replaced only here, so a
    // failed survey leaves the caller's list as it was.
    regions = FindRegions(pix.get(), PreviewPlace{plan.request.wLeft / 300.0,
                                                  plan.request.wTop / 300.0, kSurveyResolution});
    return Outcome::Ok();
}

Outcome GlassLayout::ScanUpright(const s120client::ScanSettings& settings,
                                 const FoundRegion& region, s120client::ImageWriter& writer) {
    // Works on a copy, so the caller's settings keep their window and can serve for the next
    // object.
    s120client::ScanSettings own = settings;
    own.window = RegionWindow(region, bed_);
    const s120client::ScanPlan plan = s120client::PlanScan(own, bed_);
    PageImage image;
    Outcome scanned = session_.ScanPage(plan, image, bufferBytes_);
    if (!scanned.ok())
        return scanned;
    PixHandle pix = image.Take();
    if (!pix)
        return Outcome::Fail(s120client::kOutcomeFailed, "the scan came incomplete");
    // The offsets come from the plan and not from the region, as they tell where the scanned
    // picture itself begins. The picture is handed over, so pix must not be used after this.
    const UprightImage upright =
        UprightRegion(std::move(pix),
                      ScanPlace{plan.request.wLeft / 300.0, plan.request.wTop / 300.0,
                                double(settings.resolution)},
                      region);
    if (!upright.pix)
        return Outcome::Fail(s120client::kOutcomeFailed, "the object could not be turned upright");
    // The writer is first touched here, so each failure returned above leaves its file without a
    // trace of this object. Only the upright area of the turned picture is passed on.
    WritePixPage(upright.pix.get(), upright.area, static_cast<uint16_t>(settings.resolution),
                 writer);
    return Outcome::Ok();
}

std::string LayoutRefusal(const s120client::ScanSettings& settings) {
    // Line art is refused whatever its depth; colour and grey pass only at 8 bits, which gives the
    // empty string.
    if (settings.mode == s120client::ScanMode::Lineart)
        return "objects on the glass are scanned in colour or grey, not in line art";
    if (settings.depth != 8)
        return "objects on the glass are scanned at 8 bits per sample";
    return "";
}

}  // namespace s120layout
