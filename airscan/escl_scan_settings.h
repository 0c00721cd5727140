// The ScanSettings document a client posts to create a scan job, as it was sent: every element
// optional, lengths still in the unit the client used. What the values mean for the scanner is
// decided later (job_request.h), against the capabilities the server announced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace s120airscan {

// One ScanRegion. eSCL has one unit for regions, 1/300 inch ("ThreeHundredthsOfInches").
struct EsclRegion {
    std::optional<std::string> units;  // ContentRegionUnits as sent
    std::optional<long> xOffset, yOffset;
    std::optional<long> width, height;
};

struct EsclScanSettings {
    std::optional<std::string> intent;       // Document, TextAndGraphic, Photo, Preview, …
    std::optional<std::string> inputSource;  // Platen, Feeder, Camera
    std::optional<std::string> colorMode;    // RGB24, Grayscale8, BlackAndWhite1, …
    // DocumentFormatExt where both are sent: it is the newer element and names the format the
    // client wants delivered.
    std::optional<std::string> documentFormat;
    std::optional<long> xResolution, yResolution;
    std::optional<EsclRegion> region;
    int regionCount = 0;
    std::optional<long> brightness, contrast, threshold;
    std::optional<bool> duplex;
};

// The largest request body the parser is given; the server refuses longer bodies unread.
inline constexpr size_t kMaxScanSettingsBytes = 64 * 1024;

// Throws RequestRefusal (400) when the body is not a well-formed ScanSettings document: not
// XML, a document type declaration, another root element, numbers that are not numbers.
EsclScanSettings ParseScanSettings(std::string_view body);

}  // namespace s120airscan
