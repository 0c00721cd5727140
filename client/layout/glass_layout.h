// What lies on the glass, found and scanned object by object: a fast preview of the whole bed,
// the objects found on it against the lid, then each object's own window scanned at the
// settings' resolution and turned upright. The faces (s120-scan, the SANE backend, the eSCL
// server) offer it as automatic cropping (the largest object) and as a split of several photos.
#pragma once

#include <cstddef>
#include <vector>

#include "found_region.h"
#include "image_writer.h"
#include "outcome.h"
#include "scan_plan.h"
#include "scan_settings.h"
#include "scanner_session.h"

namespace s120layout {

// The preview's resolution: fine enough that the edges measured on it place the corners to a
// fraction of a millimetre, coarse enough to be quick.
inline constexpr int kSurveyResolution = 150;
// The most objects a split looks for.
inline constexpr size_t kMaxPhotos = 6;

class GlassLayout {
  public:
    // `session` must be powered on and outlive the layout.
    GlassLayout(s120client::ScannerSession& session, s120client::BedSize bed, size_t bufferBytes);

    // The preview of the whole bed and the objects found on it, largest first.
    s120client::Outcome Survey(std::vector<FoundRegion>& regions);
    // One object with `settings` (8-bit grey or colour; their window gives way to the object's),
    // upright, written to `writer` as one page. Throws WriteError when the writer fails.
    s120client::Outcome ScanUpright(const s120client::ScanSettings& settings,
                                    const FoundRegion& region, s120client::ImageWriter& writer);

  private:
    s120client::ScannerSession& session_;
    s120client::BedSize bed_;
    size_t bufferBytes_;
};

// Settings a layout scan cannot have (line art, 16 bits): the reason, else empty.
std::string LayoutRefusal(const s120client::ScanSettings& settings);

}  // namespace s120layout
