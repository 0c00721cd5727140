/*
 * Checks and expands page file name patterns through one shared parser. The parser walks the
 * pattern once and hands literal characters and the number slot to two callbacks. The check passes
 * callbacks that do nothing, the query sets a flag, and the expansion builds the name, so a
 * malformed pattern throws UsageError from whichever of them meets it.
 */
#include "batch_pattern.h"

#include <cctype>

#include "options.h"

namespace s120tool {

namespace {

// Walks the pattern; calls `number(zeroPad, width)` at the %d and `text(c)` for other characters.
template <typename Text, typename Number>
void Walk(const std::string& pattern, Text text, Number number) {
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            text(pattern[i]);
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            text('%');
            i = j;
            continue;
        }
        bool zeroPad = false;
        if (j < pattern.size() && pattern[j] == '0') {
            zeroPad = true;
            ++j;
        }
        // The bound is tested before each digit, so width stays below 1000 and cannot overflow.
        // "%100d" leaves 100 here and is refused below, while "%99d" passes.
        int width = 0;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) &&
               width < 100) {
            width = width * 10 + (pattern[j] - '0');
            ++j;
        }
        if (j >= pattern.size() || pattern[j] != 'd' || width >= 100) {
            throw UsageError("--batch: '" + pattern +
                             "' may hold only %d (for example page%03d.png) and %%");
        }
        if (++conversions > 1)
            throw UsageError("--batch: '" + pattern + "' has more than one %d");
        number(zeroPad, width);
        // j stands on the 'd'; the loop's own increment then steps past it.
        i = j;
    }
}

}  // namespace

void CheckBatchPattern(const std::string& pattern) {
    Walk(
        pattern, [](char) {}, [](bool, int) {});
}

bool PatternHasNumber(const std::string& pattern) {
    bool has = false;
    Walk(
        pattern, [](char) {}, [&](bool, int) { has = true; });
    return has;
}

std::string ExpandBatchPattern(const std::string& pattern, int number) {
    std::string name;
    Walk(
        pattern, [&](char c) { name += c; },
        [&](bool zeroPad, int width) {
            std::string digits = std::to_string(number);
            // The width is a minimum: 7 with %03d gains two zeros and gives "007", while 1234
            // stays whole.
            if (static_cast<int>(digits.size()) < width)
                digits.insert(0, static_cast<size_t>(width) - digits.size(), zeroPad ? '0' : ' ');
            name += digits;
        });
    return name;
}

}  // namespace s120tool
