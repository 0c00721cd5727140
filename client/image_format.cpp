/*
 * Translates between image formats and their names, extensions and aliases, all held in one table.
 * A path is looked up by cutting out its extension and treating that as a name, so both lookups
 * accept the same words and give nullopt for others.
 */
#include "image_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace s120client {

namespace {

struct FormatNames {
    ImageFormat format;
    std::string_view name;
    std::string_view extension;
    // Rows with fewer than four aliases are padded with empty strings.
    std::array<std::string_view, 4> aliases;  // names and extensions that mean the format
};

constexpr std::array<FormatNames, 5> kFormats{{
    {ImageFormat::Pnm, "pnm", "pnm", {"pnm", "pbm", "pgm", "ppm"}},
    {ImageFormat::Png, "png", "png", {"png", "", "", ""}},
    {ImageFormat::Tiff, "tiff", "tif", {"tiff", "tif", "", ""}},
    {ImageFormat::Jpeg, "jpeg", "jpg", {"jpeg", "jpg", "jpe", ""}},
    {ImageFormat::Pdf, "pdf", "pdf", {"pdf", "", "", ""}},
}};

// Every ImageFormat needs a row in kFormats, because the search result is dereferenced without a
// comparison with end().
const FormatNames& Names(ImageFormat format) {
    return *std::find_if(kFormats.begin(), kFormats.end(),
                         [&](const FormatNames& names) { return names.format == format; });
}

}  // namespace

std::string_view FormatName(ImageFormat format) {
    return Names(format).name;
}

std::string_view FormatExtension(ImageFormat format) {
    return Names(format).extension;
}

std::optional<ImageFormat> FormatFromName(std::string_view name) {
    std::string lower(name);
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF, which bytes above 127 become where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An empty name would match the padding in the table and come back as Png, the first row that
    // has any.
    if (lower.empty())
        return std::nullopt;
    for (const FormatNames& names : kFormats) {
        if (std::find(names.aliases.begin(), names.aliases.end(), lower) != names.aliases.end())
            return names.format;
    }
    return std::nullopt;
}

std::optional<ImageFormat> FormatFromPath(std::string_view path) {
    size_t slash = path.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    // A leading dot marks a hidden file, not an extension: "/tmp/.png" has no format. "scan." gets
    // past this test, but its empty extension is turned away by FormatFromName.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return FormatFromName(base.substr(dot + 1));
}

bool HoldsSeveralPages(ImageFormat format) {
    return format == ImageFormat::Tiff || format == ImageFormat::Pdf;
}

}  // namespace s120client
