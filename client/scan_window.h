// The scan area, its edges and extent each in the unit a face has it in: millimetres (SANE),
// 1/300 inch (eSCL, and the driver's own scan window), inches, or pixels at the scan's
// resolution. The lengths become 1/300 inch when the scan is planned (scan_plan.h), once the
// resolution is known.
#pragma once

#include <optional>

namespace s120client {

enum class LengthUnit { Units300, Millimetre, Inch, Pixel };

struct Length {
    double value = 0;
    LengthUnit unit = LengthUnit::Units300;

    constexpr Length() = default;
    // A bare number is in 1/300 inch, the unit of the driver's scan window.
    constexpr Length(double units300) : value(units300) {}
    constexpr Length(double value, LengthUnit unit) : value(value), unit(unit) {}

    // The length in 1/300 inch; a length in pixels is at `dpi`.
    double Units300(int dpi) const;
};

struct ScanWindow {
    // Unset: the bed's edge (left and top 0, width and length to the bed's far edges).
    std::optional<Length> left, top, width, length;
};

}  // namespace s120client
