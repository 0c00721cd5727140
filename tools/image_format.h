// What one page of image data looks like: the geometry and sample layout of the lines that the
// driver's ReadScan delivers, and the file formats the tool writes them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace s120tool {

enum class ImageFormat { Pnm, Png, Tiff, Jpeg, Pdf };

// Lines as the driver delivers them: no padding between lines; colour as red, green, blue per
// pixel; 16-bit samples little-endian; one-bit lines packed most significant bit first with 1
// for dark.
struct PageFormat {
    uint32_t width = 0;   // pixels per line
    uint32_t height = 0;  // lines
    uint8_t channels = 1;
    uint8_t bitsPerSample = 8;  // 1, 8 or 16; 1 only with one channel
    uint16_t xDpi = 300;
    uint16_t yDpi = 300;

    size_t BytesPerLine() const {
        if (bitsPerSample == 1)
            return (static_cast<size_t>(width) + 7) / 8;
        return static_cast<size_t>(width) * channels * (bitsPerSample / 8);
    }
};

std::string_view FormatName(ImageFormat format);
// The usual file name extension, without the dot.
std::string_view FormatExtension(ImageFormat format);
// "pnm", "png", "tiff", "jpeg", "pdf" and their common aliases, in any case.
std::optional<ImageFormat> FormatFromName(std::string_view name);
// The format a file name's extension stands for (".pgm", ".tif", ".jpg", …).
std::optional<ImageFormat> FormatFromPath(std::string_view path);
// Whether one file of this format can hold several pages.
bool HoldsSeveralPages(ImageFormat format);

}  // namespace s120tool
