// What the server tells clients about its scanner: names, the identity that stays the same for
// the device from one start to the next, the bed and the modes, resolutions and formats it
// scans in. Built once from the driver's abilities when the worker starts.
#pragma once

#include <s120/s120.h>

#include <cstdint>
#include <string>
#include <vector>

namespace s120airscan {

struct ScannerDescription {
    std::string makeAndModel;  // "Norvane ZN0700"
    std::string model;         // "ZN0700"
    std::string serialNumber;
    std::string uuid;          // stable per device
    uint16_t bedWidth = 2552;  // 1/300 inch
    uint16_t bedLength = 3510;
    uint16_t opticalResolution = 1200;
    std::vector<int> resolutions{75, 100, 150, 200, 300, 600, 1200};
    bool sixteenBit = true;  // RGB48 and Grayscale16 (PNG and PDF only)
    // The document formats offered, a choice of kMediaTypes (job_request.h).
    std::vector<std::string> mediaTypes{"image/jpeg", "image/png", "application/pdf"};
};

// The smallest window a job may ask for, 1/300 inch: one byte of one-bit pixels at 75 dpi.
inline constexpr uint16_t kMinRegion = 32;

// From the driver's abilities. `serial` is the device's serial number (empty when it has none);
// `uuidSeed` names the device for its UUID, the same at every start.
ScannerDescription DescribeScanner(const AbilityInfo& ability, const AbilityInfoEx& abilityEx,
                                   const std::string& serial, const std::string& uuidSeed);

// A name-based UUID (RFC 4122 version 5) for `name`, in lower-case text.
std::string NameBasedUuid(const std::string& name);
// A random UUID (version 4), for jobs.
std::string RandomUuid();

}  // namespace s120airscan
