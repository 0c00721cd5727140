// A small ICC profile for the tests: a display profile of an RGB or grey device with a correct
// header (size, version, class, colour space, connection space, signature, D50 illuminant) and one
// tag, the media white point, followed by bytes no tag uses (noise, so that the profile does not
// compress to a few bytes: libpng's reader takes a compressed profile of under 92 bytes for a
// truncated one). Readers take it as a profile; it describes no colours.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace s120::tooltest {

inline std::vector<uint8_t> TestIccProfile(int channels) {
    std::vector<uint8_t> profile(512, 0);
    uint32_t noise = 12345;
    for (size_t i = 164; i < profile.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        profile[i] = static_cast<uint8_t>(noise >> 24);
    }
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            profile[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    put32(0, static_cast<uint32_t>(profile.size()));
    put32(8, 0x02100000);  // version 2.1
    std::memcpy(&profile[12], "mntr", 4);
    std::memcpy(&profile[16], channels == 3 ? "RGB " : "GRAY", 4);
    std::memcpy(&profile[20], "XYZ ", 4);
    std::memcpy(&profile[36], "acsp", 4);
    put32(68, 0x0000F6D6);  // D50: X 0.9642, Y 1.0, Z 0.8249
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 1);  // one tag: 'wtpt' at 144, 20 bytes, the D50 white
    std::memcpy(&profile[132], "wtpt", 4);
    put32(136, 144);
    put32(140, 20);
    std::memcpy(&profile[144], "XYZ ", 4);
    put32(152, 0x0000F6D6);
    put32(156, 0x00010000);
    put32(160, 0x0000D32D);
    return profile;
}

}  // namespace s120::tooltest
