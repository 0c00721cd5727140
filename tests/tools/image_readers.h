// Reads image files back with the format's own library (netpbm, libpng, libtiff, libjpeg,
// qpdf) into the layout of the driver's stream: lines without padding, 16-bit samples
// little-endian, one-bit pixels packed most significant bit first with 1 for dark. The tests
// compare what comes back with the lines they fed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace s120::tooltest {

struct DecodedPage {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
    int bits = 0;
    double xDpi = 0;
    double yDpi = 0;
    std::string compression;  // TIFF and PDF: the library's name for it
    size_t iccProfile = 0;    // bytes of the embedded ICC profile; 0 for none
    std::vector<uint8_t> data;
};

// Each throws std::runtime_error when the library cannot read the file.
DecodedPage ReadPnm(const std::string& path);
DecodedPage ReadPng(const std::string& path);
std::vector<DecodedPage> ReadTiff(const std::string& path);
DecodedPage ReadJpeg(const std::string& path);
std::vector<DecodedPage> ReadPdf(const std::string& path);

}  // namespace s120::tooltest
