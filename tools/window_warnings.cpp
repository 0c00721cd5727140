/*
 * Words the client's window errors for the command line, naming the option behind the affected
 * side and giving lengths in millimetres.
 */
#include "window_warnings.h"

#include <cstdio>

namespace s120tool {

namespace {

// Units are 1/300 inch, so 3510 units give 3510 * 25.4 / 300 = "297.18mm".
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
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new Part is not handled.
    return "";
}

}  // namespace

std::string WindowPastBedText(const s120client::WindowPastBed& error) {
    // Any part other than Left is worded as the top edge.
    const bool left = error.part == s120client::WindowWarning::Part::Left;
    return std::string("the scan area lies past the bed: its ") + (left ? "left" : "top") +
           " edge (" + OptionOf(error.part) + ") at " + Millimetres(error.asked) +
           " is beyond the bed's " + (left ? "right" : "bottom") + " edge at " +
           Millimetres(error.bedEnd) + "; " + OptionOf(error.part) + " must be less than that";
}

std::string WindowWarningText(const s120client::WindowWarning& warning) {
    return std::string(OptionOf(warning.part)) + " " + Millimetres(warning.asked) +
           " reaches past the bed; using " + Millimetres(warning.used);
}

}  // namespace s120tool
