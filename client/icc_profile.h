// ICC colour profiles to embed in the image files: read from a file, checked to be a profile
// (its size field and signature), and matched to the scan mode's colour space, since a file whose
// profile describes another colour space than its pixels is read wrongly or refused by readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan_mode.h"

namespace s120client {

struct IccProfile {
    std::vector<uint8_t> data;
    int channels = 0;  // 3 for an RGB profile, 1 for a grey one
};

// Reads and checks the profile. Throws SettingsError naming the file when it cannot be read or
// is no ICC profile of an RGB or grey device space.
IccProfile ReadIccProfile(const std::string& path);

// Checks the profile against the mode (RGB for colour, grey for grey and line art); throws
// SettingsError when it does not fit.
void CheckProfileFits(const IccProfile& profile, ScanMode mode);

}  // namespace s120client
