// The pieces of the command line that turn text into numbers: mode names, lengths and units,
// the scan request the options make, where the pages go, and batch file names.
#include <gtest/gtest.h>

#include "batch_pattern.h"
#include "options.h"
#include "output_plan.h"
#include "scan_plan.h"

namespace s120::tooltest {
namespace {

using namespace s120client;
using namespace s120tool;

TEST(ModeNames, AnyCaseAndAnyUnambiguousPrefix) {
    struct Case {
        const char* text;
        ScanMode mode;
    } cases[] = {
        {"Color", ScanMode::Color},  {"color", ScanMode::Color}, {"C", ScanMode::Color},
        {"COLOUR", ScanMode::Color}, {"gray", ScanMode::Gray},   {"Gr", ScanMode::Gray},
        {"grey", ScanMode::Gray},    {"l", ScanMode::Lineart},   {"LineArt", ScanMode::Lineart}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseMode("--mode", c.text), c.mode) << c.text;
    for (const char* bad : {"", "x", "colors", "half"})
        EXPECT_THROW(ParseMode("--mode", bad), UsageError) << bad;
}

TEST(Lengths, MillimetresByDefaultAndOtherUnits) {
    struct Case {
        const char* text;
        double units;  // 1/300 inch
    } cases[] = {{"25.4", 300}, {"25.4mm", 300}, {"2.54cm", 300},
                 {"1in", 300},  {"0", 0},        {"8.5IN", 2550}};
    for (const Case& c : cases)
        EXPECT_NEAR(ParseLength("-x", c.text), c.units, 1e-9) << c.text;
    for (const char* bad : {"", "ten", "10km", "-5", "1e999"})
        EXPECT_THROW(ParseLength("-x", bad), UsageError) << bad;
}

TEST(Resolutions, WholeDpiWithinTheScannersRange) {
    EXPECT_EQ(ParseResolution("--resolution", "75"), 75);
    EXPECT_EQ(ParseResolution("--resolution", "1200dpi"), 1200);
    for (const char* bad : {"74", "1201", "150.5", "300ppi", "", "0"})
        EXPECT_THROW(ParseResolution("--resolution", bad), UsageError) << bad;
}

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
    EXPECT_EQ(plan.request.wPixels, 590);  // 1181 * 150 / 300
    EXPECT_EQ(plan.request.wLines, 300);
    EXPECT_EQ(plan.request.wXRes, 150);
    EXPECT_EQ(plan.request.wYRes, 150);
    EXPECT_EQ(plan.request.byMode, 3);
    EXPECT_EQ(plan.request.byBits, 16);
    EXPECT_EQ(plan.request.byReserved, 0);
    EXPECT_EQ(plan.page.channels, 3);
    EXPECT_EQ(plan.page.BytesPerLine(), 590u * 6);
    EXPECT_TRUE(plan.warnings.empty());

    // The whole bed by default; grey at 8 bits.
    plan = PlanScan(Options(ScanMode::Gray, 8, 300), BedSize{});
    EXPECT_EQ(plan.request.wWidth, 2552);
    EXPECT_EQ(plan.request.wLength, 3510);
    EXPECT_EQ(plan.request.wPixels, 2552);
    EXPECT_EQ(plan.request.byMode, 2);
    EXPECT_EQ(plan.page.BytesPerLine(), 2552u);

    // Line art: whole bytes of eight pixels, mode 0 with 8 bits as the driver expects.
    options = Options(ScanMode::Lineart, 1, 250);
    options.window.width = 1203;  // 1002 pixels
    plan = PlanScan(options, BedSize{});
    EXPECT_EQ(plan.request.wPixels, 1000);  // 1003 cut to 1000
    EXPECT_EQ(plan.request.byMode, 0);
    EXPECT_EQ(plan.request.byBits, 8);
    EXPECT_EQ(plan.page.BytesPerLine(), 125u);
}

TEST(ScanPlans, AreaBeyondTheBedIsCutToItWithAWarning) {
    ToolOptions options = Options(ScanMode::Gray, 8, 300);
    options.window.left = ParseLength("-l", "200mm");
    options.window.width = ParseLength("-x", "100mm");
    options.window.length = ParseLength("-y", "400mm");
    const ScanPlan plan = PlanScan(options, BedSize{});
    EXPECT_EQ(plan.request.wLeft + plan.request.wWidth, 2552);
    EXPECT_EQ(plan.request.wLength, 3510);
    EXPECT_EQ(plan.warnings.size(), 2u);
}

TEST(ScanPlans, AnAreaWithoutAWholePixelIsRefused) {
    ToolOptions options = Options(ScanMode::Lineart, 1, 75);
    options.window.width = 20;  // 5 pixels: no whole byte
    EXPECT_THROW(PlanScan(options, BedSize{}), UsageError);
    options = Options(ScanMode::Color, 8, 75);
    options.window.length = 3;  // less than a line
    EXPECT_THROW(PlanScan(options, BedSize{}), UsageError);
}

struct OutputCase {
    std::optional<std::string> file;
    std::optional<ImageFormat> format;
    bool batch;
    std::string pattern;
    // expected; an empty error means the plan is accepted
    std::string error;
    ImageFormat planned = ImageFormat::Pnm;
    bool oneFile = true;
    bool toStdout = false;
};

TEST(OutputPlans, FormatFromTheNameAndPagesIntoFiles) {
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
            try {
                PlanOutput(options);
                ADD_FAILURE() << label << ": accepted";
            } catch (const UsageError& error) {
                EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
                    << label << ": " << error.what();
            }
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
    options.depth = 16;
    EXPECT_THROW(PlanOutput(options), UsageError);
}

TEST(BatchPatterns, NumberThePagesWithoutPrintf) {
    EXPECT_EQ(ExpandBatchPattern("out%d.pnm", 7), "out7.pnm");
    EXPECT_EQ(ExpandBatchPattern("p%03d.tif", 7), "p007.tif");
    EXPECT_EQ(ExpandBatchPattern("p%3d", 42), "p 42");
    EXPECT_EQ(ExpandBatchPattern("100%%-%d", 2), "100%-2");
    EXPECT_TRUE(PatternHasNumber("a%d"));
    EXPECT_FALSE(PatternHasNumber("a%%d.pdf"));
    for (const char* bad : {"%s.png", "%d-%d.png", "%x", "%n", "%", "%05"})
        EXPECT_THROW(CheckBatchPattern(bad), UsageError) << bad;
}

}  // namespace
}  // namespace s120::tooltest
