/*
 * Maps each scan mode to a fixed name; a value outside the listed cases gives an empty string.
 */
#include "scan_mode.h"

namespace s120client {

std::string_view ModeName(ScanMode mode) {
    switch (mode) {
        case ScanMode::Color:
            return "Color";
        case ScanMode::Gray:
            return "Gray";
        case ScanMode::Lineart:
            return "Lineart";
    }
    return "";
}

}  // namespace s120client
