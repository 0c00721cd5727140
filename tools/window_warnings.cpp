#include "window_warnings.h"

#include <cstdio>

namespace s120tool {

namespace {

std::string Millimetres(double units) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fmm", units * 25.4 / 300.0);
    return text;
}

const char* OptionOf(s120client::WindowWarning::Part part) {
    using Part = s120client::WindowWarning::Part;
    switch (part) {
        case Part::Left:
            return "-l";
        case Part::Top:
            return "-t";
        case Part::Width:
            return "-x";
        case Part::Length:
            return "-y";
    }
    return "";
}

}  // namespace

std::string WindowWarningText(const s120client::WindowWarning& warning) {
    return std::string(OptionOf(warning.part)) + " " + Millimetres(warning.asked) +
           " reaches past the bed; using " + Millimetres(warning.used);
}

}  // namespace s120tool
