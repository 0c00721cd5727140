// Progress off a terminal: one plain line per phase and per tenth of the scan, nothing at all
// without -p; and the scanning text with its time left.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "progress.h"

namespace s120::tooltest {
namespace {

using s120tool::Progress;
using s120tool::ScanningText;

std::string Contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    return text;
}

size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ScanningProgress, PercentLinesAndTimeLeft) {
    EXPECT_EQ(ScanningText(0, 3510, 0), "scanning   0% 0/3510 lines");
    EXPECT_EQ(ScanningText(351, 3510, 10), "scanning  10% 351/3510 lines, 1:30 left");
    EXPECT_EQ(ScanningText(1755, 3510, 3000), "scanning  50% 1755/3510 lines, 50:00 left");
    EXPECT_EQ(ScanningText(3510, 3510, 20), "scanning 100% 3510/3510 lines");
}

TEST(ScanningProgress, PlainLinesOffATerminalAndQuietWithoutTheOption) {
    std::FILE* out = std::tmpfile();
    {
        Progress progress(true, out, false);
        progress.Phase("power-on and calibration");
        progress.Done("power-on and calibration done in 0:03");
        for (uint32_t line = 0; line <= 1000; line += 5)
            progress.Lines(line, 1000);
        progress.Done("scanned 1000 lines");
    }
    const std::string text = Contents(out);
    // Two for the power-on, eleven tenths (0% to 100%), one summary.
    EXPECT_EQ(Lines(text), 2u + 11u + 1u) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("s120-scan: scanning  50% 500/1000 lines"), std::string::npos) << text;
    std::fclose(out);

    std::FILE* quiet = std::tmpfile();
    {
        Progress progress(false, quiet, false);
        progress.Phase("power-on and calibration");
        progress.Lines(10, 100);
        progress.Done("done");
    }
    EXPECT_EQ(Contents(quiet), "");
    std::fclose(quiet);
}

// On a terminal the scanning line is redrawn in place: carriage returns, one newline at its end.
TEST(ScanningProgress, OneRedrawnLineOnATerminal) {
    std::FILE* out = std::tmpfile();
    {
        Progress progress(true, out, true);
        for (uint32_t line = 0; line <= 100; line += 10)
            progress.Lines(line, 100);
        progress.Done("scanned 100 lines");
    }
    const std::string text = Contents(out);
    EXPECT_EQ(Lines(text), 1u) << text;
    EXPECT_GE(std::count(text.begin(), text.end(), '\r'), 11);
    std::fclose(out);
}

}  // namespace
}  // namespace s120::tooltest
