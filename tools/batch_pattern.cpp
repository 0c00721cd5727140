/*
 * Checks and expands batch file names through one parser, Walk, which splits a pattern into
 * literal characters, the page number and time fields and hands each to a callback. Checking,
 * looking for a number and expanding differ only in their callbacks, so they accept and refuse the
 * same patterns. A refusal is a UsageError thrown in mid-walk, after callbacks for the earlier
 * parts have already run.
 */
#include "batch_pattern.h"

#include <cctype>
#include <cstring>

#include "options.h"

namespace s120tool {

namespace {

// strftime's conversions that give a date or time without a slash or a line break.
constexpr char kTimeConversions[] = "aAbBCeFgGhHIjklmMpPSTuUVwWyYzZ";

// Walks the pattern; calls `number(zeroPad, width)` at the %d, `time(c)` at a time conversion
// and `text(c)` for other characters.
template <typename Text, typename Number, typename Time>
void Walk(const std::string& pattern, Text text, Number number, Time time) {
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
        // strchr also matches the terminating NUL of the list, so a NUL inside the pattern has to
        // be excluded by hand.
        if (j < pattern.size() && pattern[j] != 'd' && pattern[j] != '\0' &&
            std::strchr(kTimeConversions, pattern[j]) != nullptr) {
            time(pattern[j]);
            i = j;
            continue;
        }
        bool zeroPad = false;
        if (j < pattern.size() && pattern[j] == '0') {
            zeroPad = true;
            ++j;
        }
        int width = 0;
        // Stops once the width reaches 100, which keeps a long run of digits from overflowing; 99
        // is the widest accepted.
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) &&
               width < 100) {
            width = width * 10 + (pattern[j] - '0');
            ++j;
        }
        // Also catches a lone % at the end and a width before a time field, such as %5Y.
        if (j >= pattern.size() || pattern[j] != 'd' || width >= 100) {
            throw UsageError("--batch: '" + pattern +
                             "' may hold only %d (for example page%03d.png), %% and the date "
                             "and time fields %Y %m %e %H %M %S %F %T %j %a %b …");
        }
        if (++conversions > 1)
            throw UsageError("--batch: '" + pattern + "' has more than one %d");
        number(zeroPad, width);
        i = j;
    }
}

}  // namespace

void CheckBatchPattern(const std::string& pattern) {
    Walk(
        pattern, [](char) {}, [](bool, int) {}, [](char) {});
}

// True for page%03d.png but false for page%%d.png, where %% is consumed first and the d is plain
// text. Throws on a bad pattern too.
bool PatternHasNumber(const std::string& pattern) {
    bool has = false;
    Walk(
        pattern, [](char) {}, [&](bool, int) { has = true; }, [](char) {});
    return has;
}

std::string ExpandBatchPattern(const std::string& pattern, int number, const std::tm& time) {
    std::string name;
    Walk(
        pattern, [&](char c) { name += c; },
        [&](bool zeroPad, int width) {
            // The width is a minimum: with %03d page 7 becomes 007, while page 1234 keeps its four
            // digits.
            std::string digits = std::to_string(number);
            if (static_cast<int>(digits.size()) < width)
                digits.insert(0, static_cast<size_t>(width) - digits.size(), zeroPad ? '0' : ' ');
            name += digits;
        },
        [&](char conversion) {
            const char format[] = {'%', conversion, '\0'};
            char text[128];
            // strftime returns 0 for an empty or oversized result and the buffer is then not
            // usable, so only the returned length is appended.
            const size_t length = std::strftime(text, sizeof text, format, &time);
            name.append(text, length);
        });
    return name;
}

// Reads the clock on each call, so pages of one batch can get different time fields.
std::string ExpandBatchPattern(const std::string& pattern, int number) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return ExpandBatchPattern(pattern, number, local);
}

}  // namespace s120tool
