/*
 * Turns the command line into a checked ToolOptions, or into an exit status with a message. Define
 * registers the options with CLI11 and binds them either straight to ToolOptions fields or, where
 * the text still needs judging, to the strings of RawOptions. Once CLI11 has read the whole line,
 * Resolve converts those strings through the Parse functions, checks how options combine and
 * throws UsageError at the first problem. Its steps build on each other: the mode is settled
 * before the depth, tone and ICC checks that read it, and the scan area before --preview may
 * replace it. ParseCommandLine runs both stages and translates their exceptions.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "batch_pattern.h"
#include "exit_status.h"
#include "glass_layout.h"
#include "icc_profile.h"
#include "page_size.h"
#include "preview_settings.h"
#include "scan_script.h"
#include "searchable_pdf_writer.h"
#include "tone_curve_file.h"

namespace s120tool {

using s120client::FormatFromName;
using s120client::kMaxResolution;
using s120client::kMinResolution;
using s120client::ScanMode;
using s120client::ScanWindow;

namespace {

// std::tolower is undefined for negative values other than EOF, and a plain char above 127 can be
// negative; taking the character as unsigned char keeps such bytes in range.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A number followed by an optional unit; false when the text is not of that shape.
bool SplitNumber(const std::string& text, double* value, std::string* unit) {
    // strtod stops at the first character that cannot belong to the number, and the rest is taken
    // as the unit: "21cm" gives 21 and "cm", "300" gives 300 and an empty unit. Spaces are not
    // trimmed from the unit, so "21 cm" yields " cm", which the callers refuse.
    const char* begin = text.c_str();
    char* end = nullptr;
    *value = std::strtod(begin, &end);
    // end == begin means that no number was read. The finite check turns away "inf", "nan" and a
    // number too large for a double, which strtod returns as infinity. *value is already
    // overwritten at this point, so a caller may use it only after a true result.
    if (end == begin || !std::isfinite(*value))
        return false;
    *unit = Lower(std::string(end));
    return true;
}

// Reads the whole text as a decimal number from low to high, both included, and throws a
// UsageError that names the option otherwise.
int ParseInteger(const std::string& option, const std::string& text, int low, int high) {
    char* end = nullptr;
    // For an empty text strtol leaves end at the terminating zero, just as after a complete
    // number, so emptiness needs its own test. A number too large for long comes back as LONG_MAX
    // or LONG_MIN, which the range check below then refuses.
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0')
        throw UsageError(option + ": '" + text + "' is not a whole number");
    if (value < low || value > high) {
        throw UsageError(option + ": " + text + " is out of range (" + std::to_string(low) + ".." +
                         std::to_string(high) + ")");
    }
    return static_cast<int>(value);
}

// Option values as typed, before they are judged. An empty string stands for "not given", so
// Resolve can keep the default in ToolOptions, and can refuse a combination even when the value
// given equals the default.
struct RawOptions {
    std::string mode, depth, resolution, left, top, width, length, window, format;
    // batch, waitForButton and bufferSize may be given without a value and are then empty too, so
    // for these Resolve asks app.count whether the option was present.
    std::string batch, waitForButton, lamp, powerSave, bufferSize;
    std::string batchStart, batchCount, batchIncrement;
    std::string brightness, contrast, gamma, threshold, toneCurve, page;
    std::string pdfCompression, jpegQuality, iccProfile;
    // These exclude each other; Resolve folds them into the single options.layout.
    bool autoCrop = false, photos = false;
};

// The parser; `raw` and `options` receive the values.
void Define(CLI::App& app, RawOptions& raw, ToolOptions& options) {
    app.description(
        "Scan with an S120 flatbed scanner (or its virtual model) and write the image as PNM, "
        "PNG, TIFF, JPEG or PDF. Options follow scanimage.");
    app.get_formatter()->column_width(34);
    app.get_formatter()->label("REQUIRED", "");
    // As in scanimage, an option given again replaces what it said before, so that an alias or
    // a script can give a default that the command line overrides.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // CLI11 copies option_defaults into an option at the moment it is added, so the policy above
    // has to be set before this first add_option. deviceName is an optional and stays empty when
    // -d is absent, which is how main tells a chosen scanner from the default one.
    app.add_option("-d,--device-name", options.deviceName,
                   "the scanner: sim (virtual), sim:FILE (virtual, with an image of FILE under "
                   "the glass), BUS:ADDRESS (USB, as -L shows it) or a serial number; default "
                   "$S120_DEVICE, else the first attached scanner")
        ->type_name("DEVICE");
    app.add_flag("-L,--list-devices", options.listDevices,
                 "list the scanners (with --format=json as JSON) and exit");
    app.add_option("-f,--formatted-device-list", options.formattedList,
                   "like -L, one line per scanner from FORMAT: %d device name, %v vendor, "
                   "%m model, %t type, %i index, %n newline")
        ->type_name("FORMAT");
    app.add_flag("--info", options.info, "report the scanner's model and abilities and exit");
    app.add_flag("-T,--test", options.test,
                 "power the scanner on and calibrate it, report the result and exit");
    app.add_flag("-A,--all-options", options.allOptions,
                 "list the scanner's options with their ranges and exit");
    app.add_flag("-n,--dont-scan", options.dontScan,
                 "set everything up (lamp, power saving, the scan request) but do not scan");
    app.add_flag("-V,--version", options.version, "print the version of the tool and driver");
    app.add_flag("-v,--verbose", options.verbosity,
                 "say what is done on stderr: the scanner, the scan's size and settings, each "
                 "file written");

    // A group is a heading in the help text and has no effect on parsing. The defaults in square
    // brackets and the ranges are text as well: the values that count are the initial ones in
    // ToolOptions and the limits used in Resolve, so a change there has to be repeated here.
    auto* scan = "Scan options";
    app.add_option("--mode", raw.mode,
                   "Color|Gray|Lineart (any case, any unambiguous prefix) [Color]")
        ->type_name("MODE")
        ->group(scan);
    app.add_option("--resolution", raw.resolution,
                   "75..1200dpi [300]; the scanner reads at 300, 600 or 1200 dpi across and "
                   "scales to the rest")
        ->type_name("DPI")
        ->group(scan);
    app.add_option("--depth", raw.depth, "bits per sample: 8|16 [8] (Lineart: 1)")
        ->type_name("BITS")
        ->group(scan);
    app.add_option("-l", raw.left, "left edge of the scan area [0mm]")
        ->type_name("LENGTH")
        ->group(scan);
    app.add_option("-t", raw.top, "top edge of the scan area [0mm]")
        ->type_name("LENGTH")
        ->group(scan);
    app.add_option("-x", raw.width, "width of the scan area [the bed's, 216.07mm]")
        ->type_name("LENGTH")
        ->group(scan);
    app.add_option("-y", raw.length, "length of the scan area [the bed's, 297.18mm]")
        ->type_name("LENGTH")
        ->group(scan);
    app.add_option("--window", raw.window,
                   "the scan area as LEFT,TOP,WIDTH,LENGTH in 1/300 inch (instead of -l -t -x -y)")
        ->type_name("L,T,W,H")
        ->group(scan);
    app.add_option("--page", raw.page,
                   "the scan area of a page laid in the bed's top left corner: a4, a5, letter "
                   "(-l and -t move it; -x or -y replace its width or length)")
        ->type_name("SIZE")
        ->group(scan);
    app.add_flag("--preview", options.preview,
                 "a fast preview: the whole bed at 75 dpi, for choosing the scan area")
        ->group(scan);
    app.add_flag("--auto-crop", raw.autoCrop,
                 "find the document or photo on the glass in a preview, and scan just it, "
                 "turned upright (the whole bed when none is found)")
        ->group(scan);
    app.add_flag("--photos", raw.photos,
                 "find up to 6 photos on the glass and write each as its own file, upright, "
                 "named as --batch's pages are")
        ->group(scan);
    app.add_option("--ocr", options.ocrLanguage,
                   "read the words of each page (tesseract's language data LANG: eng, deu, ...) "
                   "and write a searchable PDF: the words as invisible text under the page image")
        ->type_name("LANG")
        ->group(scan);
    app.add_option("--lamp", raw.lamp, "switch the lamp on (before the scan) or off (after it)")
        ->type_name("on|off")
        ->group(scan);
    app.add_option("--power-save", raw.powerSave,
                   "minutes of idleness before the scanner's lamp goes off (0..255)")
        ->type_name("MINUTES")
        ->group(scan);

    auto* tone = "Tone";
    app.add_option("--brightness", raw.brightness,
                   "-100..100 [0]: shifts every level by that share of the full scale")
        ->type_name("N")
        ->group(tone);
    app.add_option("--contrast", raw.contrast,
                   "-100..100 [0]: steepens (above 0) or flattens the curve around the middle")
        ->type_name("N")
        ->group(tone);
    app.add_option("--gamma", raw.gamma,
                   "0.1..10 [1]: output = input^(1/GAMMA); above 1 lightens the mid-tones")
        ->type_name("GAMMA")
        ->group(tone);
    app.add_option("--tone-curve", raw.toneCurve,
                   "a curve of your own: FILE holds 256 output levels (0..255) for the input "
                   "levels 0..255, or 768 (red, green, blue); instead of the three above")
        ->type_name("FILE")
        ->group(tone);
    app.add_option("--threshold", raw.threshold,
                   "0..255 [128], Lineart: levels at or above it become white")
        ->type_name("LEVEL")
        ->group(tone);

    auto* output = "Output";
    // Kept as text because the accepted words depend on whether a device list was asked for, and
    // that option may come later on the command line.
    app.add_option("--format", raw.format,
                   "pnm|png|tiff|jpeg|pdf [from the output file's extension, else pnm]; with "
                   "-L: text|json")
        ->type_name("FORMAT")
        ->group(output);
    app.add_option("-o,--output-file", options.outputFile,
                   "write the image to FILE (under a temporary name beside it until it is "
                   "complete) instead of the standard output")
        ->type_name("FILE")
        ->group(output);
    app.add_flag("-p,--progress", options.progress, "show the progress of the scan on stderr")
        ->group(output);
    // expected(0, 1) makes the value optional: a bare -B is accepted and leaves raw.bufferSize
    // empty. --batch and --wait-for-button below work the same way.
    app.add_option("-B,--buffer-size", raw.bufferSize,
                   "bytes asked of the driver per read, in KiB [256; 1024 without KiB]")
        ->expected(0, 1)
        ->type_name("[=KiB]")
        ->group(output);
    app.add_option("--jpeg-quality", raw.jpegQuality,
                   "1..100 [90]: JPEG files and the JPEG pages of a PDF")
        ->type_name("N")
        ->group(output);
    app.add_option("--pdf-compression", raw.pdfCompression,
                   "jpeg|flate [jpeg for 8-bit colour and grey pages; 16-bit and Lineart pages "
                   "are always flate]")
        ->type_name("KIND")
        ->group(output);
    app.add_option("-i,--icc-profile", raw.iccProfile,
                   "embed the ICC profile FILE (RGB for Color, grey for Gray and Lineart) in "
                   "PNG, TIFF, JPEG and PDF files")
        ->type_name("FILE")
        ->group(output);
    app.add_option("--scan-script", options.scanScript,
                   "run the program CMD with each finished file's name as its one argument "
                   "(no shell); with one multi-page file, once at the end")
        ->type_name("CMD")
        ->group(output);

    auto* batch = "Batch";
    app.add_option("-b,--batch", raw.batch,
                   "scan several pages; PATTERN names their files with %d for the page number "
                   "and strftime's %Y %m %H %M %S %F %T ... for the time "
                   "[out%d.pnm, the extension following --format]; into one TIFF or PDF when "
                   "PATTERN has no %d or with -o")
        ->expected(0, 1)
        ->type_name("[=PATTERN]")
        ->group(batch);
    app.add_option("--batch-start", raw.batchStart, "number of the first page [1]")
        ->type_name("N")
        ->group(batch);
    app.add_option("--batch-count", raw.batchCount, "number of pages [until Ctrl-C or EOF]")
        ->type_name("N")
        ->group(batch);
    app.add_option("--batch-increment", raw.batchIncrement, "step of the page number [1]")
        ->type_name("N")
        ->group(batch);
    app.add_flag("--batch-double", options.batchDouble,
                 "number the pages two apart (the step is 2), for the fronts or backs of "
                 "two-sided originals")
        ->group(batch);
    app.add_flag("--batch-prompt", options.batchPrompt,
                 "ask for Enter before each page (Ctrl-D ends the batch)")
        ->group(batch);
    app.add_flag("--batch-print", options.batchPrint,
                 "print each file name on stdout when its page is complete")
        ->group(batch);
    app.add_option("--wait-for-button", raw.waitForButton,
                   "wait for a press of the scanner's button N (1..3; any button without N) "
                   "before each scan; press after the prompt: the scanner reads no button while it "
                   "powers on or scans")
        ->expected(0, 1)
        ->type_name("[=N]")
        ->group(batch);

    app.footer(
        "Exit status:\n"
        "  0  success\n"
        "  1  the scan or the scanner failed\n"
        "  2  invalid option, value or combination of options\n"
        "  3  the output file cannot be written\n"
        "  4  no scanner found\n"
        "  5  a scanner is attached but this user may not open it (see docs/linux-usb.md)\n"
        "  6  the scanner is busy: another process is scanning\n"
        "  7  power-on or calibration failed\n"
        "  8  a --scan-script run failed (the images are kept)\n"
        "  130, 143  stopped by Ctrl-C (SIGINT) or SIGTERM\n"
        "\n"
        "Environment:\n"
        "  S120_DEVICE=sim  use the virtual scanner (as -d sim)\n"
        "\n"
        "Examples:\n"
        "  s120-scan -d sim --mode Color --resolution 150 -o scan.png\n"
        "  s120-scan --mode Gray --resolution 300 -x 100 -y 50 > part.pgm\n"
        "  s120-scan --batch=page%02d.tif --batch-prompt --mode Lineart\n"
        "  s120-scan --batch --wait-for-button -o pages.pdf --batch-count 5\n"
        "  s120-scan --page a4 --mode Gray --brightness 10 --contrast 20 -o letter.pdf\n"
        "  s120-scan --batch=%F-%02d.jpg --batch-prompt --scan-script ./ocr.sh\n"
        "\n"
        "Not offered: scanimage's --accept-md5-only (SANE's network daemon).\n");
}

// The tone controls into the client's ToneControls.
void ResolveTone(const RawOptions& raw, ToolOptions& options) {
    using s120client::kMaxGamma;
    using s120client::kMinGamma;
    using s120client::kToneControlLimit;
    // Options not given leave their field in tone as it was. The mode must already be resolved,
    // since --threshold is checked against it.
    s120client::ToneControls& tone = options.tone;
    if (!raw.brightness.empty())
        tone.brightness =
            ParseInteger("--brightness", raw.brightness, -kToneControlLimit, kToneControlLimit);
    if (!raw.contrast.empty())
        tone.contrast =
            ParseInteger("--contrast", raw.contrast, -kToneControlLimit, kToneControlLimit);
    if (!raw.gamma.empty())
        tone.gamma = ParseNumber("--gamma", raw.gamma, kMinGamma, kMaxGamma);
    if (!raw.toneCurve.empty()) {
        // The test is on what was typed, not on its effect: --gamma 1 changes nothing by itself,
        // yet together with --tone-curve it is still refused.
        if (!raw.brightness.empty() || !raw.contrast.empty() || !raw.gamma.empty())
            throw UsageError(
                "--tone-curve replaces --brightness, --contrast and --gamma: give either the "
                "curve or those");
        // The file is read during parsing, so an unusable curve is reported before main opens the
        // scanner. The reader's message does not come from an option parser, so the option's name
        // is put in front of it here.
        try {
            tone.custom = s120client::ReadToneCurveFile(raw.toneCurve);
        } catch (const UsageError& error) {
            throw UsageError(std::string("--tone-curve: ") + error.what());
        }
        options.toneCurveFile = raw.toneCurve;
    }
    if (!raw.threshold.empty()) {
        if (options.mode != ScanMode::Lineart)
            throw UsageError("--threshold applies to --mode Lineart");
        tone.threshold = ParseInteger("--threshold", raw.threshold, 0, 255);
    }
}

// Converts the raw texts and checks them against each other. It works on the finished command
// line, so the order in which the user typed the options does not matter: --threshold may stand
// before --mode. On a UsageError options is left half filled, and ParseCommandLine drops it.
void Resolve(const CLI::App& app, const RawOptions& raw, ToolOptions& options) {
    if (!raw.mode.empty())
        options.mode = ParseMode("--mode", raw.mode);
    if (!raw.resolution.empty())
        options.resolution = ParseResolution("--resolution", raw.resolution);
    // options.depth alone cannot show whether the user chose it. The distinction matters for
    // Lineart: without --depth the depth silently becomes 1, while an explicit --depth 8 is an
    // error.
    const bool depthGiven = !raw.depth.empty();
    if (depthGiven) {
        // The range catches values such as 17, the list below it those in between: 12 passes the
        // first check and fails the second.
        options.depth = ParseInteger("--depth", raw.depth, 1, 16);
        if (options.depth != 1 && options.depth != 8 && options.depth != 16)
            throw UsageError("--depth: " + raw.depth + " is not one of 8, 16 (1 for Lineart)");
    }
    if (options.mode == ScanMode::Lineart) {
        if (depthGiven && options.depth != 1)
            throw UsageError("--depth " + raw.depth + ": Lineart scans have 1 bit per pixel");
        options.depth = 1;
    } else if (options.depth == 1) {
        throw UsageError("--depth 1 needs --mode Lineart");
    }

    if (!raw.window.empty()) {
        if (!raw.left.empty() || !raw.top.empty() || !raw.width.empty() || !raw.length.empty())
            throw UsageError("--window: give either --window or -l -t -x -y, not both");
        // Splits at the commas: "0,0,1200,900" becomes 0, 0, 1200 and 900, already in the 1/300
        // inch that the scan area uses, so no conversion follows.
        std::vector<int> parts;
        size_t start = 0;
        // The comparison includes the end of the text so that a trailing comma still yields an
        // empty part, which ParseInteger refuses. In "1,2,3,4," the last comma is at 7 and start
        // becomes 8, the size; with < the loop would stop there with four parts and accept the
        // text.
        while (start <= raw.window.size()) {
            size_t comma = raw.window.find(',', start);
            std::string part = raw.window.substr(
                start, comma == std::string::npos ? std::string::npos : comma - start);
            parts.push_back(ParseInteger("--window", part, 0, 65535));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        if (parts.size() != 4)
            throw UsageError("--window: '" + raw.window + "' is not LEFT,TOP,WIDTH,LENGTH");
        options.window = ScanWindow{parts[0], parts[1], parts[2], parts[3]};
        if (!raw.page.empty())
            throw UsageError("--window: give either --window or --page, not both");
    } else {
        // The page size is applied first and the single edges after it, so that they can override
        // it: --page a4 -x 100 keeps the length of A4 but sets the width to 100 mm, about 1181
        // units of 1/300 inch.
        if (!raw.page.empty()) {
            const auto page = s120client::FindPageSize(raw.page);
            if (!page) {
                std::string names;
                for (const s120client::PageSize& size : s120client::kPageSizes)
                    names += (names.empty() ? "" : ", ") + std::string(size.name);
                throw UsageError("--page: '" + raw.page + "' is not one of " + names);
            }
            options.window = s120client::WithPageSize(options.window, *page);
            // Stores the name from the table, not the user's spelling of it.
            options.pageSize = std::string(page->name);
        }
        if (!raw.left.empty())
            options.window.left = ParseLength("-l", raw.left);
        if (!raw.top.empty())
            options.window.top = ParseLength("-t", raw.top);
        if (!raw.width.empty())
            options.window.width = ParseLength("-x", raw.width);
        if (!raw.length.empty())
            options.window.length = ParseLength("-y", raw.length);
    }

    // formattedList is tested for presence, so an empty FORMAT also counts as listing.
    const bool listing = options.listDevices || options.formattedList;
    // --format has two vocabularies. With a device list, text and json choose the form of the
    // list, and an image format is refused as meaningless there; without one, the name has to be
    // an image format. When the option is absent, options.format stays unset and the output file's
    // extension can decide.
    if (!raw.format.empty()) {
        const std::string format = Lower(raw.format);
        if (listing && (format == "json" || format == "text")) {
            options.listAsJson = format == "json";
        } else if (auto image = FormatFromName(raw.format)) {
            if (listing)
                throw UsageError("--format with -L: 'text' or 'json', not '" + raw.format + "'");
            options.format = image;
        } else {
            throw UsageError("--format: '" + raw.format +
                             "' is not one of pnm, png, tiff, jpeg, pdf" +
                             (listing ? " (with -L: text, json)" : ""));
        }
    }

    if (!raw.lamp.empty()) {
        const std::string lamp = Lower(raw.lamp);
        if (lamp != "on" && lamp != "off")
            throw UsageError("--lamp: '" + raw.lamp + "' is not on or off");
        // lamp has three states: unset leaves the lamp alone, true makes main switch it on before
        // the scan, false makes main switch it off afterwards. Testing options.lamp by itself
        // therefore asks whether the option was given, not whether the lamp should be on.
        options.lamp = lamp == "on";
    }
    // 0 is a valid number of minutes, so main tests whether the optional is set, not whether its
    // value is nonzero.
    if (!raw.powerSave.empty())
        options.powerSaveMinutes = ParseInteger("--power-save", raw.powerSave, 0, 255);
    if (app.count("--buffer-size") > 0) {
        // Without a size, as in scanimage: 1 MiB.
        const int kib =
            raw.bufferSize.empty() ? 1024 : ParseInteger("--buffer-size", raw.bufferSize, 1, 65536);
        // The widest value, 65536 KiB, gives 67108864 bytes; a bare -B gives 1048576.
        options.bufferBytes = static_cast<size_t>(kib) * 1024;
    }

    // Has to follow the mode's resolution above, because it reads options.mode.
    ResolveTone(raw, options);
    if (!raw.jpegQuality.empty())
        options.jpegQuality = ParseInteger("--jpeg-quality", raw.jpegQuality, 1, 100);
    // When the option is absent, pdfCompression stays empty and ToolOptions::Writer fills in the
    // default.
    if (!raw.pdfCompression.empty()) {
        const std::string kind = Lower(raw.pdfCompression);
        if (kind == "jpeg" || kind == "jpg") {
            options.pdfCompression = s120client::PdfCompression::Jpeg;
        } else if (kind == "flate" || kind == "deflate" || kind == "zip") {
            options.pdfCompression = s120client::PdfCompression::Flate;
        } else {
            throw UsageError("--pdf-compression: '" + raw.pdfCompression +
                             "' is not jpeg or flate");
        }
    }
    if (!raw.iccProfile.empty()) {
        try {
            // Reading and checking come before the data is moved out, since profile.data must not
            // be relied on after the move. The check needs the final mode: a profile for colour
            // does not suit grey pages.
            s120client::IccProfile profile = s120client::ReadIccProfile(raw.iccProfile);
            s120client::CheckProfileFits(profile, options.mode);
            options.iccProfile = std::move(profile.data);
        } catch (const UsageError& error) {
            throw UsageError(std::string("--icc-profile: ") + error.what());
        }
        options.iccProfilePath = raw.iccProfile;
    }
    if (options.scanScript)
        CheckScanScript(*options.scanScript);

    // Settings that the preview overrides lead to a note, not an error, and main prints the notes
    // on stderr. Of the depths only 16 is worth mentioning: 8 is what the preview uses, 1 was
    // refused above for Color and Gray, and Lineart is left out of the test.
    if (options.preview) {
        if (!raw.resolution.empty() || !raw.window.empty() || !raw.page.empty() ||
            !raw.left.empty() || !raw.top.empty() || !raw.width.empty() || !raw.length.empty() ||
            (depthGiven && options.depth != 8 && options.mode != ScanMode::Lineart)) {
            options.notes.push_back(
                "--preview scans the whole bed at " +
                std::to_string(s120client::kPreviewResolution) +
                " dpi and 8 bits; the resolution, depth and scan area given are not used");
        }
        // Assigning through the base class reference replaces just the ScanSettings part of
        // options; fields that ToolOptions adds itself keep their values. Scan settings resolved
        // after this line would overwrite the preview's, so they belong above it.
        static_cast<s120client::ScanSettings&>(options) = s120client::PreviewSettings(options);
    }

    if (raw.autoCrop && raw.photos)
        throw UsageError("--auto-crop scans one object, --photos each of them: give one");
    // Both modes choose the scan area themselves, so an area given by the user is noted as unused,
    // while --preview and settings that LayoutRefusal objects to are errors. LayoutRefusal answers
    // with the reason, or with an empty string when there is no objection.
    if (raw.autoCrop || raw.photos) {
        const char* name = raw.autoCrop ? "--auto-crop" : "--photos";
        if (options.preview)
            throw UsageError(std::string(name) + " makes its own preview: leave out --preview");
        if (const std::string refusal = s120layout::LayoutRefusal(options); !refusal.empty())
            throw UsageError(std::string(name) + ": " + refusal);
        if (!raw.window.empty() || !raw.page.empty() || !raw.left.empty() || !raw.top.empty() ||
            !raw.width.empty() || !raw.length.empty()) {
            options.notes.push_back(std::string(name) +
                                    " scans what it finds on the glass; the scan area given is "
                                    "not used");
        }
        // Exactly one of the two flags is set here, as both together were refused above, so
        // testing autoCrop decides between them.
        options.layout = raw.autoCrop ? ToolOptions::Layout::AutoCrop : ToolOptions::Layout::Photos;
    }

    // Comes after the depth and preview steps so that it judges the settings the scan will really
    // use. LanguageProblem follows the same convention as LayoutRefusal: an empty string means no
    // problem.
    if (options.ocrLanguage) {
        if (options.mode == ScanMode::Lineart || options.depth != 8)
            throw UsageError("--ocr reads 8-bit colour or grey pages");
        if (const std::string problem = s120ocr::LanguageProblem(*options.ocrLanguage);
            !problem.empty())
            throw UsageError("--ocr: " + problem);
    }

    // A bare --batch leaves the pattern empty, so the presence of the option has to be recorded
    // separately. An empty pattern stands for the default file name.
    options.batch = app.count("--batch") > 0;
    options.batchPattern = raw.batch;
    if (!raw.batchStart.empty())
        options.batchStart = ParseInteger("--batch-start", raw.batchStart, 0, 1000000000);
    if (!raw.batchCount.empty())
        options.batchCount = ParseInteger("--batch-count", raw.batchCount, 1, 1000000000);
    if (!raw.batchIncrement.empty())
        options.batchIncrement = ParseInteger("--batch-increment", raw.batchIncrement, 1, 1000000);
    // Placed after --batch-increment so that --batch-double wins when both are given:
    // --batch-increment 5 --batch-double steps by 2, giving pages 1, 3, 5 from a start of 1.
    if (options.batchDouble)
        options.batchIncrement = 2;
    // 0 stands for any button; the range 1..3 keeps a user from typing it as a button number.
    if (app.count("--wait-for-button") > 0) {
        options.waitForButton = raw.waitForButton.empty()
                                    ? 0
                                    : ParseInteger("--wait-for-button", raw.waitForButton, 1, 3);
    }
    // The options that make sense only with several pages. --wait-for-button is left out on
    // purpose of the check: a single scan may wait for a button too. --photos also produces
    // numbered files, so it may use these options without --batch.
    const bool batchOnly = options.batchPrompt || options.batchPrint || !raw.batchStart.empty() ||
                           !raw.batchCount.empty() || !raw.batchIncrement.empty() ||
                           options.batchDouble;
    if (batchOnly && !options.batch && options.layout != ToolOptions::Layout::Photos)
        throw UsageError(
            "--batch-start, --batch-count, --batch-increment, --batch-double, --batch-prompt "
            "and --batch-print need --batch");
    // The photos all come from one look at the glass, so there is no next page to prompt for, and
    // their number follows from what is found. The start, the step and --batch-print remain
    // usable.
    if (options.layout == ToolOptions::Layout::Photos &&
        (options.batchPrompt || !raw.batchCount.empty())) {
        throw UsageError(
            "--photos scans the glass once, each photo a page of the batch: --batch gives their "
            "names only (leave out --batch-count and --batch-prompt)");
    }
    // Something has to pace or end the batch: Enter, a button press or a page count. Without one
    // of them the same original would be scanned again and again. --photos is exempt because it
    // does not wait for further originals.
    if (options.batch && options.layout != ToolOptions::Layout::Photos && !options.batchPrompt &&
        !options.waitForButton && raw.batchCount.empty()) {
        throw UsageError(
            "--batch: a flatbed cannot tell when the next page is on the glass; add "
            "--batch-prompt, --wait-for-button or --batch-count");
    }
    // Just a pattern the user typed needs checking; an empty one is replaced by the default name.
    if (options.batch && !options.batchPattern.empty())
        CheckBatchPattern(options.batchPattern);
}

}  // namespace

// Matches text against the names without regard to case, either in full or as a prefix. Several
// matches are fine as long as they mean the same mode: "g" fits both gray and grey and gives Gray.
ScanMode ParseMode(const std::string& option, const std::string& text) {
    struct Name {
        std::string_view name;
        ScanMode mode;
    };
    // The canonical names first; the British spellings are accepted as well.
    static constexpr Name kNames[] = {
        {"color", ScanMode::Color},  {"gray", ScanMode::Gray}, {"lineart", ScanMode::Lineart},
        {"colour", ScanMode::Color}, {"grey", ScanMode::Gray}, {"binary", ScanMode::Lineart}};
    const std::string lower = Lower(text);
    std::optional<ScanMode> found;
    bool ambiguous = false;
    for (const Name& name : kNames) {
        // An empty text is a prefix of each name and would be called ambiguous; skipping it leads
        // to the "not one of" message instead. A text longer than a name cannot match it, since
        // substr stops at the name's end: "colors" does not match "color".
        if (lower.empty() || name.name.substr(0, lower.size()) != lower)
            continue;
        // A full name is decisive at once, even if it were also the beginning of another name.
        if (name.name == lower)
            return name.mode;
        if (found && *found != name.mode)
            ambiguous = true;
        found = name.mode;
    }
    if (ambiguous)
        throw UsageError(option + ": '" + text + "' is ambiguous (Color, Gray, Lineart)");
    if (!found)
        throw UsageError(option + ": '" + text + "' is not one of Color, Gray, Lineart");
    return *found;
}

// Returns the length in 1/300 inch, not rounded; without a unit the number is in millimetres. 210
// and 21cm both give about 2480.3, 8.5in gives 2550. No upper limit is applied here, as the bed's
// size becomes known only when main passes it to PlanScan.
double ParseLength(const std::string& option, const std::string& text) {
    double value = 0;
    std::string unit;
    if (!SplitNumber(text, &value, &unit))
        throw UsageError(option + ": '" + text +
                         "' is not a length (for example 210, 21cm, 8.5in)");
    // Left without a value on purpose: three branches set it and the fourth throws, so the
    // multiplication at the end is not reached without it.
    double perUnit;  // 1/300 inch per unit
    if (unit.empty() || unit == "mm") {
        perUnit = 300.0 / 25.4;
    } else if (unit == "cm") {
        perUnit = 3000.0 / 25.4;
    } else if (unit == "in") {
        perUnit = 300.0;
    } else {
        throw UsageError(option + ": unit '" + unit + "' is not mm, cm or in");
    }
    if (value < 0)
        throw UsageError(option + ": " + text + " is negative");
    return value * perUnit;
}

double ParseNumber(const std::string& option, const std::string& text, double low, double high) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Unlike a length, the number may have no unit, so it must use up the whole text. NaN has to
    // be refused here, because both comparisons of the range check below are false for it and
    // would let it through.
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        throw UsageError(option + ": '" + text + "' is not a number");
    if (value < low || value > high) {
        char range[64];
        // %g prints the limits briefly, as 0.1..10, where std::to_string would give
        // 0.100000..10.000000.
        std::snprintf(range, sizeof range, " is out of range (%g..%g)", low, high);
        throw UsageError(option + ": " + text + range);
    }
    return value;
}

// Collects the settings the image writers need into a separate object. pdfCompression itself stays
// unset when the user gave none; the default exists only in the result.
s120client::WriterOptions ToolOptions::Writer() const {
    s120client::WriterOptions writer;
    writer.jpegQuality = jpegQuality;
    writer.pdfCompression = pdfCompression.value_or(s120client::PdfCompression::Jpeg);
    writer.iccProfile = iccProfile;
    return writer;
}

int ParseResolution(const std::string& option, const std::string& text) {
    double value = 0;
    std::string unit;
    // Accepts "300", "300dpi" and "300 " is refused, as the space would count as a unit. Comparing
    // with floor rejects fractions such as 300.5.
    if (!SplitNumber(text, &value, &unit) || (!unit.empty() && unit != "dpi") ||
        value != std::floor(value)) {
        throw UsageError(option + ": '" + text + "' is not a resolution in dpi");
    }
    // The range is checked on the double, before the cast, because converting a double that does
    // not fit into an int is undefined.
    if (value < kMinResolution || value > kMaxResolution) {
        throw UsageError(option + ": " + text + " is out of range; the scanner does " +
                         std::to_string(kMinResolution) + ".." + std::to_string(kMaxResolution) +
                         "dpi");
    }
    return static_cast<int>(value);
}

// Builds the parser without parsing anything. raw and options serve merely as the targets that
// Define binds to.
std::string HelpText() {
    CLI::App app("", "s120-scan");
    RawOptions raw;
    ToolOptions options;
    Define(app, raw, options);
    return app.help();
}

// Returns the options with kExitOk, or no options and the status main should exit with. Help goes
// to out, errors to err.
ParseOutcome ParseCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    CLI::App app("", "s120-scan");
    RawOptions raw;
    ToolOptions options;
    Define(app, raw, options);
    try {
        app.parse(argc, argv);
        // Must follow parse, which fills raw and the counts that Resolve asks app for.
        Resolve(app, raw, options);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler has to come first; in the other
        // order --help would be reported as a usage error.
        std::fputs(app.help().c_str(), out);
        return {std::nullopt, kExitOk};
    } catch (const CLI::ParseError& error) {
        std::fprintf(err, "s120-scan: %s\nTry 's120-scan --help' for the options.\n", error.what());
        return {std::nullopt, kExitUsage};
    } catch (const UsageError& error) {
        std::fprintf(err, "s120-scan: %s\n", error.what());
        return {std::nullopt, kExitUsage};
    }
    return {options, kExitOk};
}

}  // namespace s120tool
