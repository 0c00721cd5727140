/*
 * Turns the driver's ability records into the description clients are given, and makes the UUIDs
 * for the device and its jobs. DescribeScanner hashes its seed into the device's UUID, while
 * RandomUuid draws a new one at each call. No state is kept between calls.
 */
#include "scanner_description.h"

#include <uuid/uuid.h>

#include <algorithm>

#include "field_text.h"

namespace s120airscan {

namespace {

// The namespace of the server's device UUIDs (itself a random UUID, fixed here).
constexpr char kDeviceNamespace[] = "6b0f3c1e-8d4a-4f3b-9a51-2c7e0d5b9f14";

std::string Text(const uuid_t id) {
    // 36 characters of UUID text and the closing null.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

}  // namespace

std::string NameBasedUuid(const std::string& name) {
    uuid_t space, id;
    uuid_parse(kDeviceNamespace, space);
    // The same name gives the same id as long as kDeviceNamespace stays unchanged.
    uuid_generate_sha1(id, space, name.data(), name.size());
    return Text(id);
}

std::string RandomUuid() {
    uuid_t id;
    uuid_generate_random(id);
    return Text(id);
}

ScannerDescription DescribeScanner(const AbilityInfo& ability, const AbilityInfoEx& abilityEx,
                                   const std::string& serial, const std::string& uuidSeed) {
    using s120client::FieldText;
    ScannerDescription description;
    description.model = FieldText(ability.modelName, sizeof ability.modelName);
    const std::string vendor = FieldText(abilityEx.vendor, sizeof abilityEx.vendor);
    description.makeAndModel =
        vendor.empty() ? description.model : vendor + " " + description.model;
    description.serialNumber = serial;
    description.uuid = NameBasedUuid(uuidSeed);
    // A reported size of 32 or less, zero included, keeps the default bed.
    if (ability.maxWidth > kMinRegion)
        description.bedWidth = ability.maxWidth;
    if (ability.maxLength > kMinRegion)
        description.bedLength = ability.maxLength;
    if (ability.opticalResolution > 0)
        description.opticalResolution = ability.opticalResolution;
    const int top = ability.maxXResolution > 0 ? ability.maxXResolution : 1200;
    // With a top of 600, only 1200 leaves the list.
    std::erase_if(description.resolutions, [&](int dpi) { return dpi > top; });
    return description;
}

}  // namespace s120airscan
