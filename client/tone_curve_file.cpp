/*
 * Reads a text file of levels into three channel tables. The reader loads the file up to a size
 * limit and hands the text to the parser, with the path as the name for error messages. The parser
 * makes one pass, collecting levels in a flat list and counting lines for its messages, and shapes
 * the list into tables only once its length is known to fit.
 */
#include "tone_curve_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "settings_error.h"

namespace s120client {

namespace {

constexpr size_t kLevels = std::tuple_size_v<ToneTable>;
// A curve file is a few kilobytes; anything far larger is not one.
constexpr std::streamsize kLargestFile = 1 << 20;

}  // namespace

ToneCurves ParseToneCurves(std::string_view text, const std::string& name) {
    std::vector<int> levels;
    int line = 1;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '#') {
            // Stops on the newline rather than past it, so the branch above still counts the line.
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            // Separators are skipped one by one, so "1,,2" is two levels, not three.
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            long value = 0;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
                value = value * 10 + (text[i] - '0');
                // Checked after each digit, so a long run of digits stops here before value can
                // overflow.
                if (value > 255) {
                    throw SettingsError(name + ":" + std::to_string(line) +
                                        ": a level is 0 to 255");
                }
                ++i;
            }
            // A number must end at a separator, a comment or the end of the text: "12#x" gives 12,
            // while "1.5" and "12a" are refused.
            if (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                text[i] != ',' && text[i] != '#') {
                throw SettingsError(name + ":" + std::to_string(line) +
                                    ": levels are whole numbers 0 to 255");
            }
            levels.push_back(static_cast<int>(value));
        } else {
            throw SettingsError(name + ":" + std::to_string(line) + ": '" + std::string(1, c) +
                                "' is not part of a level (whole numbers 0 to 255)");
        }
    }
    if (levels.size() != kLevels && levels.size() != 3 * kLevels) {
        throw SettingsError(name + ": " + std::to_string(levels.size()) +
                            " levels; a curve file holds 256 (all channels) or 768 (red, green, "
                            "blue)");
    }
    ToneCurves curves;
    for (size_t c = 0; c < 3; ++c) {
        // With 256 levels each channel reads from 0; with 768, blue (c = 2) starts at 512.
        const size_t first = levels.size() == kLevels ? 0 : c * kLevels;
        for (size_t v = 0; v < kLevels; ++v)
            curves.channel[c][v] = static_cast<uint8_t>(levels[first + v]);
    }
    return curves;
}

ToneCurves ReadToneCurveFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SettingsError("cannot read the curve file '" + path + "': " + std::strerror(errno));
    // One byte more than the limit is asked for, so a file that is too large shows in the count
    // without being read whole. A shorter file ends the read early, which is the normal case, and
    // the text is then cut to the bytes received.
    std::string text(static_cast<size_t>(kLargestFile) + 1, '\0');
    in.read(text.data(), kLargestFile + 1);
    if (in.gcount() > kLargestFile)
        throw SettingsError("'" + path + "' is too large for a curve file");
    text.resize(static_cast<size_t>(in.gcount()));
    return ParseToneCurves(text, path);
}

}  // namespace s120client
