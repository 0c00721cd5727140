// The command line of s120-scan, with the conventions of scanimage: the same option names,
// values and defaults where scanimage has them, so that habits and scripts carry over.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "image_format.h"
#include "settings_error.h"

namespace s120tool {

enum class ScanMode { Color, Gray, Lineart };

// An option, a value or a combination of them that the tool refuses (exit status 2). It is the
// client layer's error for settings it refuses, so that a refusal by the option parser and one by
// the scan planning end the run alike.
using UsageError = s120client::SettingsError;

// Lengths are kept in 1/300 inch, the unit of the driver's scan window.
struct Window {
    std::optional<double> left, top, width, length;  // unset: the bed's edge
};

struct ToolOptions {
    // What to do besides scanning.
    bool listDevices = false;
    std::optional<std::string> formattedList;  // -f: one line per device from this template
    bool info = false;
    bool test = false;
    bool allOptions = false;
    bool version = false;
    bool dontScan = false;

    std::optional<std::string> deviceName;

    ScanMode mode = ScanMode::Color;
    int depth = 8;  // 1 for line art
    int resolution = 300;
    Window window;  // 1/300 inch

    // The image format; for -L, listFormat says text or JSON instead.
    std::optional<s120client::ImageFormat> format;
    bool listAsJson = false;
    std::optional<std::string> outputFile;

    bool progress = false;

    bool batch = false;
    std::string batchPattern;  // empty: "out%d." and the format's extension
    int batchStart = 1;
    int batchCount = -1;  // -1: until stopped
    int batchIncrement = 1;
    bool batchPrompt = false;
    bool batchPrint = false;

    std::optional<int> waitForButton;  // 0: any button

    std::optional<bool> lamp;
    std::optional<int> powerSaveMinutes;
    size_t bufferBytes = 256 * 1024;
};

// Parses the command line. Returns the options, or the exit status when the tool is done
// already: 0 after --help, 2 after a usage error (its message is on `err`).
struct ParseOutcome {
    std::optional<ToolOptions> options;
    int exitStatus = 0;
};
ParseOutcome ParseCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// The full --help text.
std::string HelpText();

// Value parsers, also used for messages. Each throws UsageError naming `option`.
ScanMode ParseMode(const std::string& option, const std::string& text);
std::string_view ModeName(ScanMode mode);
// A length with an optional unit (mm, the default; cm; in) in 1/300 inch.
double ParseLength(const std::string& option, const std::string& text);
// A resolution in dpi, optionally followed by "dpi".
int ParseResolution(const std::string& option, const std::string& text);

}  // namespace s120tool
