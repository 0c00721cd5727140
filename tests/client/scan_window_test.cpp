// The scan window in each unit a face may have it in: the same area in millimetres, inches,
// 1/300 inch, pixels at the scan's resolution or a mix of them makes the same scan request.
#include <gtest/gtest.h>

#include "page_size.h"
#include "preview_settings.h"
#include "scan_plan.h"

namespace s120::clienttest {
namespace {

using namespace s120client;

TEST(ScanWindowUnits, TheSameAreaInEveryUnitMakesTheSameRequest) {
    using U = LengthUnit;
    struct Case {
        const char* name;
        int resolution;
        ScanWindow window;
    } cases[] = {
        // 1 in from the left, 2 in from the top, 4 in wide, 3 in long.
        {"1/300 inch", 150, {Length(300), Length(600), Length(1200), Length(900)}},
        {"millimetres",
         150,
         {Length(25.4, U::Millimetre), Length(50.8, U::Millimetre), Length(101.6, U::Millimetre),
          Length(76.2, U::Millimetre)}},
        {"inches",
         150,
         {Length(1, U::Inch), Length(2, U::Inch), Length(4, U::Inch), Length(3, U::Inch)}},
        {"pixels at 150 dpi",
         150,
         {Length(150, U::Pixel), Length(300, U::Pixel), Length(600, U::Pixel),
          Length(450, U::Pixel)}},
        {"pixels at 600 dpi",
         600,
         {Length(600, U::Pixel), Length(1200, U::Pixel), Length(2400, U::Pixel),
          Length(1800, U::Pixel)}},
        {"mixed",
         150,
         {Length(25.4, U::Millimetre), Length(2, U::Inch), Length(600, U::Pixel), Length(900)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSettings settings;
        settings.mode = ScanMode::Gray;
        settings.resolution = c.resolution;
        settings.window = c.window;
        const ScanPlan plan = PlanScan(settings, BedSize{});
        EXPECT_EQ(plan.request.wLeft, 300);
        EXPECT_EQ(plan.request.wTop, 600);
        EXPECT_EQ(plan.request.wWidth, 1200);
        EXPECT_EQ(plan.request.wLength, 900);
        EXPECT_EQ(plan.request.wPixels, 4 * c.resolution);
        EXPECT_EQ(plan.request.wLines, 3 * c.resolution);
        EXPECT_TRUE(plan.warnings.empty());
    }
}

// A width in pixels past the bed's edge is cut there, and the warning gives the value asked for
// and the one used in 1/300 inch.
TEST(ScanWindowUnits, PixelsPastTheBedAreCutWithAWarning) {
    ScanSettings settings;
    settings.resolution = 100;
    settings.window.left = Length(2000);
    settings.window.width = Length(300, LengthUnit::Pixel);  // 900/300 inch; 552 are left
    const ScanPlan plan = PlanScan(settings, BedSize{});
    EXPECT_EQ(plan.request.wWidth, 552);
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_EQ(plan.warnings[0].part, WindowWarning::Part::Width);
    EXPECT_DOUBLE_EQ(plan.warnings[0].asked, 900);
    EXPECT_EQ(plan.warnings[0].used, 552);
}

// A window whose left or top edge lies at or past the bed's far edge misses the bed: it is
// refused as such, with the edge and where the bed ends, instead of being cut to nothing.
TEST(ScanWindowUnits, AWindowPastTheBedIsNamedAsSuch) {
    struct Case {
        const char* name;
        ScanWindow window;
        WindowWarning::Part part;
        uint16_t bedEnd;
    } cases[] = {
        {"top past the end",
         {std::nullopt, Length(300, LengthUnit::Millimetre), std::nullopt,
          Length(10, LengthUnit::Millimetre)},
         WindowWarning::Part::Top,
         3510},
        {"left past the side",
         {Length(300, LengthUnit::Millimetre), std::nullopt, std::nullopt, std::nullopt},
         WindowWarning::Part::Left,
         2552},
        {"left at the edge",
         {Length(2552), std::nullopt, std::nullopt, std::nullopt},
         WindowWarning::Part::Left,
         2552},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanSettings settings;
        settings.window = c.window;
        try {
            PlanScan(settings, BedSize{});
            ADD_FAILURE() << "planned";
        } catch (const WindowPastBed& error) {
            EXPECT_EQ(error.part, c.part);
            EXPECT_EQ(error.bedEnd, c.bedEnd);
            EXPECT_NE(std::string(error.what()).find("lies past the bed"), std::string::npos);
        }
    }
    // Just inside the bed it is a window cut to the bed, with a warning.
    ScanSettings settings;
    settings.window.top = Length(3500);
    const ScanPlan plan = PlanScan(settings, BedSize{});
    EXPECT_EQ(plan.request.wLength, 10);
}

// The page presets are windows from the bed's corner that fit the bed; a preview is the whole
// bed at the lowest resolution in the mode asked for.
TEST(ScanWindowUnits, PageSizesAndThePreview) {
    for (const PageSize& page : kPageSizes) {
        SCOPED_TRACE(std::string(page.name));
        ScanSettings settings;
        settings.window = WithPageSize(ScanWindow{}, page);
        const ScanPlan plan = PlanScan(settings, BedSize{});
        EXPECT_TRUE(plan.warnings.empty());
        EXPECT_NEAR(plan.request.wWidth, page.widthMm * 300 / 25.4, 0.5);
        EXPECT_NEAR(plan.request.wLength, page.lengthMm * 300 / 25.4, 0.5);
    }
    EXPECT_EQ(FindPageSize("A4")->widthMm, 210.0);
    EXPECT_FALSE(FindPageSize("legal"));

    ScanSettings settings;
    settings.mode = ScanMode::Gray;
    settings.depth = 16;
    settings.resolution = 1200;
    settings.window = WithPageSize(ScanWindow{}, *FindPageSize("a5"));
    settings.tone.brightness = 30;
    const ScanPlan preview = PlanScan(PreviewSettings(settings), BedSize{});
    EXPECT_EQ(preview.request.wXRes, kPreviewResolution);
    EXPECT_EQ(preview.request.wWidth, 2552);
    EXPECT_EQ(preview.request.wLength, 3510);
    EXPECT_EQ(preview.page.bitsPerSample, 8);
    EXPECT_EQ(preview.page.channels, 1);
    EXPECT_EQ(PreviewSettings(settings).tone, settings.tone);
}

}  // namespace
}  // namespace s120::clienttest
