// The command line of s120-scan, with the conventions of scanimage: the same option names,
// values and defaults where scanimage has them, so that habits and scripts carry over.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "image_format.h"
#include "scan_settings.h"
#include "settings_error.h"

namespace s120tool {

// An option, a value or a combination of them that the tool refuses (exit status 2). It is the
// client layer's error for settings it refuses, so that a refusal by the option parser and one by
// the scan planning end the run alike.
using UsageError = s120client::SettingsError;

// The client's scan settings (mode, depth, resolution, and the window, whose lengths the parser
// gives in 1/300 inch), and what the command line does besides.
struct ToolOptions : s120client::ScanSettings {
    // What to do besides scanning.
    bool listDevices = false;
    std::optional<std::string> formattedList;  // -f: one line per device from this template
    bool info = false;
    bool test = false;
    bool allOptions = false;
    bool version = false;
    bool dontScan = false;

    std::optional<std::string> deviceName;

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
s120client::ScanMode ParseMode(const std::string& option, const std::string& text);
// A length with an optional unit (mm, the default; cm; in) in 1/300 inch.
double ParseLength(const std::string& option, const std::string& text);
// A resolution in dpi, optionally followed by "dpi".
int ParseResolution(const std::string& option, const std::string& text);

}  // namespace s120tool
