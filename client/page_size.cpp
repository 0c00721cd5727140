/*
 * Looks paper sizes up by name, ignoring case, and sets a scan window's extent from the result.
 */
#include "page_size.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace s120client {

std::optional<PageSize> FindPageSize(std::string_view name) {
    std::string lower(name);
    // The characters go in as unsigned because std::tolower is undefined for negative values; "A4"
    // becomes "a4".
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const PageSize& page : kPageSizes) {
        if (page.name == lower)
            return page;
    }
    return std::nullopt;
}

ScanWindow WithPageSize(ScanWindow window, const PageSize& page) {
    window.width = Length(page.widthMm, LengthUnit::Millimetre);
    window.length = Length(page.lengthMm, LengthUnit::Millimetre);
    return window;
}

}  // namespace s120client
