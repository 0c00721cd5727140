/*
 * Loads a colour profile whole into memory and accepts it only when its length, size field,
 * signature and colour space all hold up. The channel count derived from the colour space is what
 * CheckProfileFits later compares with the scan mode. Both functions refuse by throwing
 * SettingsError.
 */
#include "icc_profile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "settings_error.h"

namespace s120client {

namespace {

// The profile header: its size at 0, the data colour space at 16, "acsp" at 36.
constexpr size_t kHeaderBytes = 128;
// 16 MiB, or 16,777,216 bytes; a file of exactly this size still passes.
constexpr size_t kLargestProfile = 16u << 20;

// Profile numbers are stored highest byte first: 00 00 02 0C gives 524. The casts come before the
// shifts so that a first byte of 128 or more does not run into the sign bit of an int.
uint32_t BigEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

IccProfile ReadIccProfile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SettingsError("cannot read the ICC profile '" + path + "': " + std::strerror(errno));
    IccProfile profile;
    profile.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::vector<uint8_t>& data = profile.data;
    // The length test must come first: the comparisons after it, and those at offset 16 below,
    // read inside the 128 header bytes.
    if (data.size() < kHeaderBytes || data.size() > kLargestProfile ||
        std::memcmp(data.data() + 36, "acsp", 4) != 0 || BigEndian32(data.data()) != data.size()) {
        throw SettingsError("'" + path + "' is not an ICC profile");
    }
    if (std::memcmp(data.data() + 16, "RGB ", 4) == 0) {
        profile.channels = 3;
    } else if (std::memcmp(data.data() + 16, "GRAY", 4) == 0) {
        profile.channels = 1;
    } else {
        throw SettingsError("the ICC profile '" + path +
                            "' is neither for RGB nor for grey images");
    }
    return profile;
}

void CheckProfileFits(const IccProfile& profile, ScanMode mode) {
    const int channels = mode == ScanMode::Color ? 3 : 1;
    if (profile.channels != channels) {
        throw SettingsError(std::string("the ICC profile is for ") +
                            (profile.channels == 3 ? "RGB" : "grey") + " images, the " +
                            std::string(ModeName(mode)) + " scan gives " +
                            (channels == 3 ? "RGB" : "grey") + " ones");
    }
}

}  // namespace s120client
