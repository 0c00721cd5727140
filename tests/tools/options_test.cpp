// The pieces of the command line that turn text into numbers: mode names, lengths and units,
// the scan request the options make, where the pages go, and batch file names.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "batch_pattern.h"
#include "options.h"
#include "output_plan.h"
#include "scan_job.h"
#include "scan_plan.h"

namespace s120::tooltest {
namespace {

using namespace s120client;
using namespace s120tool;

// Checks how command-line text becomes the settings of a scan, from single values up to whole
// command lines. Parsed lengths go into a ToolOptions, PlanScan fits that to a BedSize and yields
// the driver's request with the page layout, and PlanOutput turns the same kind of options into a
// format and a choice of one file, numbered files or stdout. Refused input shows up as a
// UsageError. The later tests go through Parse, which runs the real command-line parser, and some
// pass its result on to PlanScan. The tests share no state, so their order does not matter.
TEST(ModeNames, AnyCaseAndAnyUnambiguousPrefix) {
    struct Case {
        const char* text;
        ScanMode mode;
    } cases[] = {
        {"Color", ScanMode::Color},  {"color", ScanMode::Color}, {"C", ScanMode::Color},
        {"COLOUR", ScanMode::Color}, {"gray", ScanMode::Gray},   {"Gr", ScanMode::Gray},
        {"grey", ScanMode::Gray},    {"l", ScanMode::Lineart},   {"LineArt", ScanMode::Lineart}};
    // "C" and "Gr" each fit two spellings, but both spellings mean the same mode, so they do not
    // count as ambiguous.
    for (const Case& c : cases)
        EXPECT_EQ(ParseMode("--mode", c.text), c.mode) << c.text;
    // The match runs one way: the text must be the start of a name, so "colors", which runs past
    // "color", is refused. The empty string would be a prefix of any name and has to be refused
    // separately.
    for (const char* bad : {"", "x", "colors", "half"})
        EXPECT_THROW(ParseMode("--mode", bad), UsageError) << bad;
}

TEST(Lengths, MillimetresByDefaultAndOtherUnits) {
    struct Case {
        const char* text;
        double units;  // 1/300 inch
    } cases[] = {{"25.4", 300}, {"25.4mm", 300}, {"2.54cm", 300},
                 {"1in", 300},  {"0", 0},        {"8.5IN", 2550}};
    // A bare number is millimetres: 25.4 / 25.4 * 300 = 300 units. Zero is a valid length here,
    // since an offset may be zero.
    for (const Case& c : cases)
        EXPECT_NEAR(ParseLength("-x", c.text), c.units, 1e-9) << c.text;
    // "1e999" is too large for a double, so overflow must end in a refusal and not in an infinite
    // length.
    for (const char* bad : {"", "ten", "10km", "-5", "1e999"})
        EXPECT_THROW(ParseLength("-x", bad), UsageError) << bad;
}

TEST(Resolutions, WholeDpiWithinTheScannersRange) {
    // 75 and 1200 are both accepted, and 74 and 1201 below are refused, which fixes the two ends
    // of the range as inclusive.
    EXPECT_EQ(ParseResolution("--resolution", "75"), 75);
    EXPECT_EQ(ParseResolution("--resolution", "1200dpi"), 1200);
    for (const char* bad : {"74", "1201", "150.5", "300ppi", "", "0"})
        EXPECT_THROW(ParseResolution("--resolution", bad), UsageError) << bad;
}

// Leaves the window unset, so a test that sets no edge gets the whole bed.
ToolOptions Options(ScanMode mode, int depth, int resolution) {
    ToolOptions options;
    options.mode = mode;
    options.depth = depth;
    options.resolution = resolution;
    return options;
}

// The request the driver gets: the window in 1/300 inch, pixels and lines at the resolution,
// the mode codes, and the page the stream will hold.
TEST(ScanPlans, FromOptionsToTheDriversRequest) {
    ToolOptions options = Options(ScanMode::Color, 16, 150);
    options.window.left = ParseLength("-l", "10mm");
    options.window.top = ParseLength("-t", "1in");
    options.window.width = ParseLength("-x", "100mm");
    options.window.length = ParseLength("-y", "2in");
    ScanPlan plan = PlanScan(options, BedSize{});
    EXPECT_EQ(plan.request.wLeft, 118);  // 10 mm = 118.1 / 300 inch
    EXPECT_EQ(plan.request.wTop, 300);
    EXPECT_EQ(plan.request.wWidth, 1181);
    EXPECT_EQ(plan.request.wLength, 600);
    // The exact value is 590.5; the half pixel is dropped, not rounded up.
    EXPECT_EQ(plan.request.wPixels, 590);  // 1181 * 150 / 300
    // Lines follow from the length in the same way: 600 * 150 / 300 = 300.
    EXPECT_EQ(plan.request.wLines, 300);
    EXPECT_EQ(plan.request.wXRes, 150);
    EXPECT_EQ(plan.request.wYRes, 150);
    EXPECT_EQ(plan.request.byMode, 3);
    EXPECT_EQ(plan.request.byBits, 16);
    EXPECT_EQ(plan.request.byReserved, 0);
    EXPECT_EQ(plan.page.channels, 3);
    // Three channels of two bytes make six bytes a pixel, so a line is 3540 bytes.
    EXPECT_EQ(plan.page.BytesPerLine(), 590u * 6);
    EXPECT_TRUE(plan.warnings.empty());

    // The whole bed by default; grey at 8 bits.
    plan = PlanScan(Options(ScanMode::Gray, 8, 300), BedSize{});
    // At 300 dpi a unit of 1/300 inch is one pixel, so the bed's width of 2552 appears again as
    // the pixel count.
    EXPECT_EQ(plan.request.wWidth, 2552);
    EXPECT_EQ(plan.request.wLength, 3510);
    EXPECT_EQ(plan.request.wPixels, 2552);
    EXPECT_EQ(plan.request.byMode, 2);
    EXPECT_EQ(plan.page.BytesPerLine(), 2552u);

    // Line art: whole bytes of eight pixels, mode 0 with 8 bits as the driver expects.
    options = Options(ScanMode::Lineart, 1, 250);
    // A plain number is taken in 1/300 inch. 1203 * 250 / 300 is 1002.5, and the largest multiple
    // of eight below it is 1000, which fills the 125 bytes expected of a line.
    options.window.width = 1203;  // 1002 pixels
    plan = PlanScan(options, BedSize{});
    EXPECT_EQ(plan.request.wPixels, 1000);  // 1003 cut to 1000
    EXPECT_EQ(plan.request.byMode, 0);
    EXPECT_EQ(plan.request.byBits, 8);
    EXPECT_EQ(plan.page.BytesPerLine(), 125u);
}

TEST(ScanPlans, AreaBeyondTheBedIsCutToItWithAWarning) {
    ToolOptions options = Options(ScanMode::Gray, 8, 300);
    // 200 mm is 2362 units and 100 mm is 1181, so the right edge would fall at 3543 on a bed 2552
    // wide. The left edge alone is within the bed; it is the sum that goes over.
    options.window.left = ParseLength("-l", "200mm");
    options.window.width = ParseLength("-x", "100mm");
    options.window.length = ParseLength("-y", "400mm");
    const ScanPlan plan = PlanScan(options, BedSize{});
    EXPECT_EQ(plan.request.wLeft + plan.request.wWidth, 2552);
    EXPECT_EQ(plan.request.wLength, 3510);
    // One warning for the width and one for the length, as 400 mm is about 4724 units against
    // 3510.
    EXPECT_EQ(plan.warnings.size(), 2u);
}

TEST(ScanPlans, AnAreaWithoutAWholePixelIsRefused) {
    ToolOptions options = Options(ScanMode::Lineart, 1, 75);
    options.window.width = 20;  // 5 pixels: no whole byte
    EXPECT_THROW(PlanScan(options, BedSize{}), UsageError);
    // Starting from fresh options clears the narrow width, so the short length is the only reason
    // left for a refusal: 3 * 75 / 300 is 0.75 of a line.
    options = Options(ScanMode::Color, 8, 75);
    options.window.length = 3;  // less than a line
    EXPECT_THROW(PlanScan(options, BedSize{}), UsageError);
}

// One row of the table below, filled by position, so the order of the fields matters. An empty
// optional stands for an option that was not given.
struct OutputCase {
    std::optional<std::string> file;
    std::optional<ImageFormat> format;
    bool batch;
    std::string pattern;
    // expected; an empty error means the plan is accepted
    std::string error;
    // These defaults let a row that expects an error stop after its message; the loop does not
    // compare them for such rows.
    ImageFormat planned = ImageFormat::Pnm;
    bool oneFile = true;
    bool toStdout = false;
};

TEST(OutputPlans, FormatFromTheNameAndPagesIntoFiles) {
    // A format given outright wins over the name's extension, as in "scan.png" with Pdf. In a
    // batch, a name without a page number works for PDF and TIFF, which can hold several pages,
    // and is refused for PNG.
    const OutputCase cases[] = {
        {std::nullopt, std::nullopt, false, "", "", ImageFormat::Pnm, true, true},
        {std::nullopt, ImageFormat::Png, false, "", "", ImageFormat::Png, true, true},
        {"scan.PNG", std::nullopt, false, "", "", ImageFormat::Png, true, false},
        {"scan.tif", std::nullopt, false, "", "", ImageFormat::Tiff, true, false},
        {"scan.jpg", std::nullopt, false, "", "", ImageFormat::Jpeg, true, false},
        {"scan.pgm", std::nullopt, false, "", "", ImageFormat::Pnm, true, false},
        {"scan.png", ImageFormat::Pdf, false, "", "", ImageFormat::Pdf, true, false},
        {"scan", std::nullopt, false, "", "cannot tell the image format"},
        {"scan.foo", std::nullopt, false, "", "cannot tell the image format"},
        {std::nullopt, std::nullopt, true, "", "", ImageFormat::Pnm, false},
        {std::nullopt, ImageFormat::Tiff, true, "", "", ImageFormat::Tiff, false},
        {std::nullopt, std::nullopt, true, "p%03d.png", "", ImageFormat::Png, false},
        {std::nullopt, std::nullopt, true, "all.pdf", "", ImageFormat::Pdf, true},
        {std::nullopt, std::nullopt, true, "all.png", "put %d in the name"},
        {"pages.tiff", std::nullopt, true, "", "", ImageFormat::Tiff, true},
        {"pages.png", std::nullopt, true, "", "holds several pages"},
    };
    for (const OutputCase& c : cases) {
        ToolOptions options;
        options.outputFile = c.file;
        options.format = c.format;
        options.batch = c.batch;
        options.batchPattern = c.pattern;
        const std::string label = c.file.value_or("-") + " " + c.pattern;
        if (!c.error.empty()) {
            // Caught by hand, not with EXPECT_THROW, because the message must also contain the
            // row's text.
            try {
                PlanOutput(options);
                // Reached only if PlanOutput did not throw. The failure is not fatal, so the
                // remaining rows still run.
                ADD_FAILURE() << label << ": accepted";
            } catch (const UsageError& error) {
                EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
                    << label << ": " << error.what();
            }
            // Without this, the call below would throw the same error again, outside the try
            // block, and end the test.
            continue;
        }
        const OutputPlan plan = PlanOutput(options);
        EXPECT_EQ(plan.format, c.planned) << label;
        EXPECT_EQ(plan.oneFile, c.oneFile) << label;
        EXPECT_EQ(plan.toStdout, c.toStdout) << label;
    }
}

TEST(OutputPlans, JpegAtSixteenBitsIsRefused) {
    ToolOptions options;
    options.outputFile = "scan.jpg";
    // The table above accepts "scan.jpg" at the default depth, so the depth is what causes the
    // refusal here.
    options.depth = 16;
    EXPECT_THROW(PlanOutput(options), UsageError);
}

TEST(BatchPatterns, NumberThePagesWithoutPrintf) {
    EXPECT_EQ(ExpandBatchPattern("out%d.pnm", 7), "out7.pnm");
    EXPECT_EQ(ExpandBatchPattern("p%03d.tif", 7), "p007.tif");
    // Without a leading zero the width is filled with spaces: 42 in three places is " 42".
    EXPECT_EQ(ExpandBatchPattern("p%3d", 42), "p 42");
    EXPECT_EQ(ExpandBatchPattern("100%%-%d", 2), "100%-2");
    EXPECT_TRUE(PatternHasNumber("a%d"));
    // "%%" is read as a pair first, which leaves the "d" as an ordinary letter.
    EXPECT_FALSE(PatternHasNumber("a%%d.pdf"));
    // Two page numbers, printf conversions such as "%s", and a field cut off before its letter are
    // all refused.
    for (const char* bad : {"%s.png", "%d-%d.png", "%x", "%n", "%", "%05"})
        EXPECT_THROW(CheckBatchPattern(bad), UsageError) << bad;
}

// Dates and times in batch names: strftime's fields beside the page number, none that could
// make a slash or a line break.
TEST(BatchPatterns, DatesAndTimesBesideThePageNumber) {
    // A fixed time keeps the results independent of the clock. The weekday and day of the year
    // stay zero, so the expansions below use only the fields set here.
    std::tm time{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 4 January 2025.
    time.tm_year = 2025 - 1900;
    time.tm_mon = 0;
    time.tm_mday = 4;
    time.tm_hour = 9;
    time.tm_min = 5;
    time.tm_sec = 7;
    EXPECT_EQ(ExpandBatchPattern("scan-%F-%03d.png", 12, time), "scan-2025-01-04-012.png");
    // "%d" is taken by the page number, so the day of the month comes from "%e", which pads with a
    // space: " 4".
    EXPECT_EQ(ExpandBatchPattern("%Y%m%e_%H%M%S-%d", 1, time), "202501 4_090507-1");
    EXPECT_EQ(ExpandBatchPattern("%T %%d", 3, time), "09:05:07 %d");
    EXPECT_FALSE(PatternHasNumber("book-%F.pdf"));
    EXPECT_NO_THROW(CheckBatchPattern("%a %b %j %H-%d"));
    // "%D" writes slashes, which would split the name into directories, and "%n" is a line break.
    for (const char* bad : {"%D-%d", "%x%d", "%c", "%n%d", "%t%d", "%s%d"})
        EXPECT_THROW(CheckBatchPattern(bad), UsageError) << bad;
}

// Takes the arguments without the program name and adds it in front, where argv[0] belongs. That
// must happen before the pointers are collected, because inserting into the vector can move its
// strings.
ToolOptions Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "s120-scan");
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    // Takes whatever the parser prints, so it does not mix with the test output.
    std::FILE* null = std::fopen("/dev/null", "w");
    ParseOutcome parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), null, null);
    std::fclose(null);
    // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void. The
    // fallback to default options then lets the caller finish.
    EXPECT_TRUE(parsed.options.has_value());
    return parsed.options.value_or(ToolOptions{});
}

// An option given again replaces what it said before, as in scanimage: an alias can set a
// default that the command line overrides.
TEST(CommandLine, TheLastOfARepeatedOptionWins) {
    ToolOptions options = Parse({"--resolution", "100",   "--resolution", "150",   "--mode", "gray",
                                 "--mode",       "color", "-x",           "10",    "-x",     "20",
                                 "-o",           "a.png", "-o",           "b.png", "-p",     "-p",
                                 "--brightness", "5",     "--brightness", "-5"});
    EXPECT_EQ(options.resolution, 150);
    EXPECT_EQ(options.mode, ScanMode::Color);
    EXPECT_NEAR(options.window.width->Units300(150), ParseLength("-x", "20"), 1e-9);
    EXPECT_EQ(options.outputFile, "b.png");
    // The second "-p" leaves the option on; it does not toggle.
    EXPECT_TRUE(options.progress);
    // "-5" is taken as the option's value although it starts with a dash.
    EXPECT_EQ(options.tone.brightness, -5);
}

// -B takes its size or, as in scanimage, none (1 MiB); -v counts; --batch-double steps by 2.
TEST(CommandLine, OptionalValuesAndCounts) {
    EXPECT_EQ(Parse({}).bufferBytes, 256u * 1024);
    EXPECT_EQ(Parse({"-B", "64"}).bufferBytes, 64u * 1024);
    EXPECT_EQ(Parse({"--buffer-size=32"}).bufferBytes, 32u * 1024);
    EXPECT_EQ(Parse({"-B"}).bufferBytes, 1024u * 1024);
    // "-p" after a bare "-B" is read as the next option, not as a size, so the buffer is still 1
    // MiB.
    EXPECT_EQ(Parse({"-B", "-p"}).bufferBytes, 1024u * 1024);
    EXPECT_EQ(Parse({"-v", "-v"}).verbosity, 2);
    ToolOptions batch = Parse({"--batch=p%d.png", "--batch-count", "2", "--batch-double"});
    // The index counts from 0 and numbering starts at 1, so index 2 is 1 + 2 * 2 = 5. The index
    // lies past the batch count of 2, which PageNumber does not check.
    EXPECT_EQ(PageNumber(batch, 2), 5);
}

// The tone options into the client's controls; --page and --preview into the window.
TEST(CommandLine, ToneAndWindowPresets) {
    ToolOptions options =
        Parse({"--mode", "Gray", "--brightness", "10", "--contrast", "-20", "--gamma", "1.8"});
    EXPECT_EQ(options.tone.brightness, 10);
    EXPECT_EQ(options.tone.contrast, -20);
    EXPECT_DOUBLE_EQ(options.tone.gamma, 1.8);
    EXPECT_EQ(Parse({"--mode", "Lineart", "--threshold", "90"}).tone.threshold, 90);

    // The page preset sets the size while "-t" still moves the area down: 10 mm is 118 units.
    options = Parse({"--page", "A4", "-t", "10"});
    ScanPlan plan = PlanScan(options, BedSize{});
    EXPECT_EQ(plan.request.wWidth, 2480);  // 210 mm
    EXPECT_EQ(plan.request.wTop, 118);
    // An explicit "-y" replaces the preset's length (100 mm is 1181 units), and the width still
    // comes from the preset.
    options = Parse({"--page", "letter", "-y", "100"});
    plan = PlanScan(options, BedSize{});
    EXPECT_EQ(plan.request.wWidth, 2550);  // 8.5 in
    EXPECT_EQ(plan.request.wLength, 1181);

    // A preview overrides both the resolution and the width asked for: 75 dpi over the full 2552
    // units, where "-x 50" would give about 590. The mode is kept, and the two overridden options
    // leave a single note.
    options = Parse({"--preview", "--resolution", "600", "-x", "50", "--mode", "gray"});
    plan = PlanScan(options, BedSize{});
    EXPECT_EQ(plan.request.wXRes, 75);
    EXPECT_EQ(plan.request.wWidth, 2552);
    EXPECT_EQ(options.mode, ScanMode::Gray);
    EXPECT_EQ(options.notes.size(), 1u);
}

// JPEG pages by default in a PDF; flate when asked; the quality for both.
TEST(CommandLine, WriterOptions) {
    // An empty command line shows the writer's defaults: JPEG pages in a PDF and, below, quality
    // 90.
    EXPECT_EQ(Parse({}).Writer().pdfCompression, PdfCompression::Jpeg);
    EXPECT_EQ(Parse({"--pdf-compression", "flate"}).Writer().pdfCompression, PdfCompression::Flate);
    EXPECT_EQ(Parse({"--jpeg-quality", "60"}).Writer().jpegQuality, 60);
    EXPECT_EQ(Parse({}).Writer().jpegQuality, 90);
}

}  // namespace
}  // namespace s120::tooltest
