/*
 * Converts a length from its own unit to 1/300 inch, leaving rounding to the caller.
 */
#include "scan_window.h"

namespace s120client {

double Length::Units300(int dpi) const {
    switch (unit) {
        case LengthUnit::Units300:
            return value;
        case LengthUnit::Millimetre:
            return value * (300.0 / 25.4);
        case LengthUnit::Inch:
            return value * 300.0;
        case LengthUnit::Pixel:
            // 1200 pixels at 600 dpi give 600.
            return value * 300.0 / dpi;
    }
    return value;
}

}  // namespace s120client
