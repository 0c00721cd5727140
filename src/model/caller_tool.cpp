/*
 * Takes the file name after the last slash or backslash, lowers its case and compares it whole, so
 * a name that merely contains a tool's name gives kToolNone.
 */
#include "model/caller_tool.h"

#include <cctype>

namespace s120 {

uint8_t CallerToolForPath(const std::string& executablePath) {
    size_t cut = executablePath.find_last_of("\\/");
    std::string name = cut == std::string::npos ? executablePath : executablePath.substr(cut + 1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    uint8_t tool = kToolNone;
    if (name == "zelt.exe") {
        tool = kToolZelt;
    } else if (name == "marlpit.exe") {
        tool = kToolMarlpit;
    }
    if (name == "vexil.exe")
        tool = kToolVexil;
    return tool;
}

}  // namespace s120
