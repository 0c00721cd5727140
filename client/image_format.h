// The file formats the image writers write, with their names and file name extensions.
#pragma once

#include <optional>
#include <string_view>

namespace s120client {

enum class ImageFormat { Pnm, Png, Tiff, Jpeg, Pdf };

std::string_view FormatName(ImageFormat format);
// The usual file name extension, without the dot.
std::string_view FormatExtension(ImageFormat format);
// "pnm", "png", "tiff", "jpeg", "pdf" and their common aliases, in any case.
std::optional<ImageFormat> FormatFromName(std::string_view name);
// The format a file name's extension stands for (".pgm", ".tif", ".jpg", …).
std::optional<ImageFormat> FormatFromPath(std::string_view path);
// Whether one file of this format can hold several pages.
bool HoldsSeveralPages(ImageFormat format);

}  // namespace s120client
