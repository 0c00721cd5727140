// What a posted ScanSettings document asks the scanner to do: the client layer's scan settings
// and the document format, decided against what the capabilities announce. Whatever a real
// client leaves out takes the value it stands for: no region is the whole platen, no Intent a
// document, no YResolution the XResolution; what cannot be done is refused with 409 and why.
#pragma once

#include <string>

#include "escl_scan_settings.h"
#include "image_format.h"
#include "scan_settings.h"
#include "scanner_description.h"

namespace s120airscan {

struct JobRequest {
    s120client::ScanSettings settings;
    s120client::ImageFormat format = s120client::ImageFormat::Jpeg;
    std::string mediaType;  // "image/jpeg", "image/png", "application/pdf"
    std::string colorMode;  // the eSCL colour mode scanned
};

// The document formats the server delivers, in the order it offers them.
inline constexpr const char* kMediaTypes[] = {"image/jpeg", "image/png", "application/pdf"};

// The ranges of the tone controls the capabilities announce. eSCL's numbers are not negative,
// so brightness and contrast run 0..200 around 100, which is the client layer's 0.
inline constexpr int kBrightnessMin = 0, kBrightnessMax = 200, kBrightnessNormal = 100;
inline constexpr int kContrastMin = 0, kContrastMax = 200, kContrastNormal = 100;
inline constexpr int kThresholdMin = 0, kThresholdMax = 255, kThresholdNormal = 128;

// Throws RequestRefusal (409) for what the scanner or the formats cannot do.
JobRequest DecideJob(const EsclScanSettings& sent, const ScannerDescription& scanner);

}  // namespace s120airscan
