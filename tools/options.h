// The command line of s120-scan, with the conventions of scanimage: the same option names,
// values and defaults where scanimage has them, so that habits and scripts carry over.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "image_format.h"
#include "image_writer.h"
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
    int verbosity = 0;  // -v, once per -v

    // --preview: the client's preview settings replaced the scan's (the whole bed at 75 dpi).
    bool preview = false;
    std::optional<std::string> pageSize;  // --page, as given

    // --auto-crop: the largest object on the glass, upright; --photos: each object on the glass
    // as its own page, upright, named as a batch's pages are.
    enum class Layout { Whole, AutoCrop, Photos };
    Layout layout = Layout::Whole;
    // --ocr: the language of the words read into a searchable PDF; unset for no OCR.
    std::optional<std::string> ocrLanguage;
    std::optional<std::string> toneCurveFile;  // --tone-curve; the curves are in tone.custom

    // The writers' settings: JPEG quality, the PDF's compression (nullopt: JPEG for 8-bit grey
    // and colour pages, as users expect documents to be small), the ICC profile (-i).
    std::optional<s120client::PdfCompression> pdfCompression;
    int jpegQuality = s120client::kDefaultJpegQuality;
    std::optional<std::string> iccProfilePath;
    std::vector<uint8_t> iccProfile;

    // --scan-script: a program run with each finished file's name as its one argument.
    std::optional<std::string> scanScript;

    bool batch = false;
    std::string batchPattern;  // empty: "out%d." and the format's extension
    int batchStart = 1;
    int batchCount = -1;  // -1: until stopped
    int batchIncrement = 1;
    bool batchPrompt = false;
    bool batchPrint = false;
    bool batchDouble = false;  // the page numbers step by 2

    std::optional<int> waitForButton;  // 0: any button

    std::optional<bool> lamp;
    std::optional<int> powerSaveMinutes;
    size_t bufferBytes = 256 * 1024;

    // Said on stderr before anything is done: options that gave way to others (--preview's
    // resolution and area).
    std::vector<std::string> notes;

    // The writers' options these settings ask for.
    s120client::WriterOptions Writer() const;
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
// A number within [low, high], as text; the parsed value.
double ParseNumber(const std::string& option, const std::string& text, double low, double high);

}  // namespace s120tool
