// The paper sizes a face offers as scan windows ("a4", "letter", …): each is a window from the
// bed's top left corner, where a page laid against the corner mark lies.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "scan_window.h"

namespace s120client {

struct PageSize {
    std::string_view name;  // lower case
    double widthMm = 0;
    double lengthMm = 0;
};

// Every size fits the bed (216.07 x 297.18 mm).
inline constexpr std::array<PageSize, 3> kPageSizes{{
    {"a4", 210.0, 297.0},
    {"a5", 148.0, 210.0},
    {"letter", 215.9, 279.4},
}};

// The size of that name, in any case.
std::optional<PageSize> FindPageSize(std::string_view name);

// `window` with the page's width and length (its left and top edges as they were).
ScanWindow WithPageSize(ScanWindow window, const PageSize& page);

}  // namespace s120client
