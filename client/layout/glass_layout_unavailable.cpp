// A build without leptonica finds nothing on the glass: LayoutRefusal refuses every layout scan,
// so the faces say so before the scanner moves and never reach the scans below.
#include "glass_layout.h"

namespace s120layout {

using s120client::Outcome;

namespace {
constexpr const char* kNotBuilt =
    "finding documents and photos on the glass is not part of this build (built without "
    "leptonica)";
}  // namespace

GlassLayout::GlassLayout(s120client::ScannerSession& session, s120client::BedSize bed,
                         size_t bufferBytes)
    : session_(session), bed_(bed), bufferBytes_(bufferBytes) {}

Outcome GlassLayout::Survey(std::vector<FoundRegion>& regions) {
    regions.clear();
    return Outcome::Fail(s120client::kOutcomeFailed, kNotBuilt);
}

Outcome GlassLayout::ScanUpright(const s120client::ScanSettings&, const FoundRegion&,
                                 s120client::ImageWriter&) {
    return Outcome::Fail(s120client::kOutcomeFailed, kNotBuilt);
}

std::string LayoutRefusal(const s120client::ScanSettings&) {
    return kNotBuilt;
}

}  // namespace s120layout
