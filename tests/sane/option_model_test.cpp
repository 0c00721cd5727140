// The option model as front ends see it: the descriptors with their well-known names, units
// and constraints; every value checked against its constraint; the options that change others;
// and the page the options plan, against the plan s120-scan makes of the same request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "option_model.h"
#include "scan_parameters.h"

namespace {

using namespace s120sane;
using s120client::BedSize;

// Returns the info word and hands the status back through the pointer. The info starts at -1, so a
// successful Set that leaves it unwritten cannot pass for "nothing to reload". The value is a
// copy, so callers who want the value in use must ask with Get.
SANE_Int SetWord(OptionModel& model, SANE_Int option, SANE_Word value, SANE_Status* status) {
    SANE_Int info = -1;
    *status = model.Set(option, &value, &info);
    return info;
}

// Set takes a writable pointer, so the text is copied into a local buffer. The buffer is zeroed
// and one byte is held back, which keeps the string terminated.
SANE_Status SetMode(OptionModel& model, const char* mode, SANE_Int* info = nullptr) {
    char text[16] = {};
    std::strncpy(text, mode, sizeof text - 1);
    return model.Set(kOptionMode, text, info);
}

// The option number must be valid, because the descriptor is dereferenced without a check.
bool Active(const OptionModel& model, SANE_Int option) {
    return SANE_OPTION_IS_ACTIVE(model.Descriptor(option)->cap);
}

// Front ends find options by name and choose their widgets by type, unit and constraint, so a
// change to any entry of this table is visible to them.
TEST(SaneOptionModel, DescriptorsCarryTheWellKnownNamesTypesAndUnits) {
    OptionModel model(BedSize{});
    struct Expected {
        SANE_Int option;
        const char* name;
        SANE_Value_Type type;
        SANE_Unit unit;
        SANE_Constraint_Type constraint;
    };
    const Expected table[] = {
        {kOptionMode, "mode", SANE_TYPE_STRING, SANE_UNIT_NONE, SANE_CONSTRAINT_STRING_LIST},
        {kOptionDepth, "depth", SANE_TYPE_INT, SANE_UNIT_BIT, SANE_CONSTRAINT_WORD_LIST},
        {kOptionResolution, "resolution", SANE_TYPE_INT, SANE_UNIT_DPI, SANE_CONSTRAINT_WORD_LIST},
        {kOptionPreview, "preview", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
        {kOptionTopLeftX, "tl-x", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE},
        {kOptionTopLeftY, "tl-y", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE},
        {kOptionBottomRightX, "br-x", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE},
        {kOptionBottomRightY, "br-y", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_CONSTRAINT_RANGE},
        {kOptionAutoCrop, "auto-crop", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
        {kOptionBrightness, "brightness", SANE_TYPE_INT, SANE_UNIT_PERCENT, SANE_CONSTRAINT_RANGE},
        {kOptionContrast, "contrast", SANE_TYPE_INT, SANE_UNIT_PERCENT, SANE_CONSTRAINT_RANGE},
        {kOptionThreshold, "threshold", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
        {kOptionCustomGamma, "custom-gamma", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
        {kOptionGammaVector, "gamma-vector", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
        {kOptionGammaVectorR, "gamma-vector-r", SANE_TYPE_INT, SANE_UNIT_NONE,
         SANE_CONSTRAINT_RANGE},
        {kOptionGammaVectorG, "gamma-vector-g", SANE_TYPE_INT, SANE_UNIT_NONE,
         SANE_CONSTRAINT_RANGE},
        {kOptionGammaVectorB, "gamma-vector-b", SANE_TYPE_INT, SANE_UNIT_NONE,
         SANE_CONSTRAINT_RANGE},
        {kOptionScanButton, "scan", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
        {kOptionEmailButton, "email", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
        {kOptionCopyButton, "copy", SANE_TYPE_BOOL, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
        {kOptionLampOffTime, "lamp-off-time", SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CONSTRAINT_RANGE},
        {kOptionCalibrate, "calibrate", SANE_TYPE_BUTTON, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
    };
    for (const Expected& e : table) {
        const SANE_Option_Descriptor* d = model.Descriptor(e.option);
        // An assertion rather than an expectation, since the checks below dereference the
        // descriptor.
        ASSERT_NE(d, nullptr) << e.name;
        EXPECT_STREQ(d->name, e.name);
        EXPECT_EQ(d->type, e.type) << e.name;
        EXPECT_EQ(d->unit, e.unit) << e.name;
        EXPECT_EQ(d->constraint_type, e.constraint) << e.name;
    }
    // The size is in bytes, not entries: 256 words of 4 bytes make 1024.
    EXPECT_EQ(model.Descriptor(kOptionGammaVector)->size, 256 * 4);
    // Numbers just past either end of the option list give a null descriptor, which is how a front
    // end learns that the option does not exist.
    EXPECT_EQ(model.Descriptor(kOptionTotal), nullptr);
    EXPECT_EQ(model.Descriptor(-1), nullptr);

    // The sensors are read-only and set on the scanner; what is settable is detectable too.
    for (SANE_Int o : {kOptionScanButton, kOptionEmailButton, kOptionCopyButton}) {
        const SANE_Int cap = model.Descriptor(o)->cap;
        EXPECT_TRUE(cap & SANE_CAP_HARD_SELECT);
        // SANE_OPTION_IS_SETTABLE looks at the soft-select bit, so an option that is only
        // hard-selectable counts as not settable by software.
        EXPECT_FALSE(SANE_OPTION_IS_SETTABLE(cap));
        EXPECT_TRUE(cap & SANE_CAP_SOFT_DETECT);
    }
    for (SANE_Int o = 0; o < kOptionTotal; ++o) {
        const SANE_Int cap = model.Descriptor(o)->cap;
        // The SANE standard requires soft-detect wherever soft-select is set; walking the whole
        // list holds options added later to that rule as well.
        if (cap & SANE_CAP_SOFT_SELECT) {
            EXPECT_TRUE(cap & SANE_CAP_SOFT_DETECT) << o;
        }
    }
    SANE_Word count = 0;
    ASSERT_EQ(model.Get(kOptionCount, &count), SANE_STATUS_GOOD);
    // The count includes the count option itself.
    EXPECT_EQ(count, kOptionTotal);

    // The geometry spans the bed: 2552 x 3510 / 300 inch.
    EXPECT_NEAR(SANE_UNFIX(model.Descriptor(kOptionBottomRightX)->constraint.range->max), 216.07,
                0.01);
    // 3510 / 300 x 25.4 = 297.18 mm. The tolerance absorbs the rounding to SANE's fixed-point
    // format, which has 16 fractional bits.
    EXPECT_NEAR(SANE_UNFIX(model.Descriptor(kOptionBottomRightY)->constraint.range->max), 297.18,
                0.01);
}

TEST(SaneOptionModel, ValuesOutsideTheirConstraintAreRefused) {
    OptionModel model(BedSize{});
    SANE_Status status;
    struct Case {
        SANE_Int option;
        SANE_Word value;
    };
    // Each value lies just or clearly outside its constraint. The -1 for the left edge is a raw
    // fixed-point word, only 1/65536 mm below zero. Resolutions are rounded only inside the
    // offered range, so 50 and 2400 are refused instead of being moved to 75 and 1200. A boolean
    // takes nothing but 0 and 1.
    const Case refused[] = {
        {kOptionDepth, 1},
        {kOptionDepth, 12},
        {kOptionResolution, 50},
        {kOptionResolution, 2400},
        {kOptionTopLeftX, -1},
        {kOptionBottomRightX, SANE_FIX(217.0)},
        {kOptionBottomRightY, SANE_FIX(300.0)},
        {kOptionBrightness, 101},
        {kOptionContrast, -101},
        {kOptionLampOffTime, 256},
        {kOptionLampOffTime, -1},
        {kOptionPreview, 2},
    };
    for (const Case& c : refused) {
        SetWord(model, c.option, c.value, &status);
        EXPECT_EQ(status, SANE_STATUS_INVAL) << c.option << " = " << c.value;
    }
    EXPECT_EQ(SetMode(model, "colour"), SANE_STATUS_INVAL);
    EXPECT_EQ(model.Set(kOptionScanButton, &status, nullptr), SANE_STATUS_INVAL);  // read-only
    std::vector<SANE_Word> gamma(256, 10);
    // One entry above 255 is enough to refuse the whole vector. The first attempt fails earlier,
    // because the option is still inactive.
    gamma[200] = 256;
    EXPECT_EQ(model.Set(kOptionGammaVectorR, gamma.data(), nullptr),
              SANE_STATUS_INVAL);  // inactive
    // The default mode is colour, so this activates the red vector, and the next refusal can only
    // come from the bad entry. Once that entry is put right the same call succeeds.
    SetWord(model, kOptionCustomGamma, SANE_TRUE, &status);
    EXPECT_EQ(model.Set(kOptionGammaVectorR, gamma.data(), nullptr), SANE_STATUS_INVAL);
    gamma[200] = 255;
    EXPECT_EQ(model.Set(kOptionGammaVectorR, gamma.data(), nullptr), SANE_STATUS_GOOD);
    // A refused value leaves the option as it was.
    SANE_Word depth = 0;
    // The attempts to set 1 and 12 above must have left the default of 8 in place.
    model.Get(kOptionDepth, &depth);
    EXPECT_EQ(depth, 8);
}

TEST(SaneOptionModel, ResolutionRoundsToTheNearestOfferedWithInexact) {
    OptionModel model(BedSize{});
    struct Case {
        SANE_Word asked, used;
        bool inexact;
    };
    // 90 is 10 away from 100 but 15 from 75. 900 is 100 away from 800 and 300 from 1200, while for
    // 1100 it is the other way round. Values that are offered as they stand must come back without
    // the inexact flag.
    const Case cases[] = {{75, 75, false},   {1200, 1200, false}, {310, 300, true},
                          {250, 300, true},  {90, 100, true},     {900, 800, true},
                          {150, 150, false}, {1100, 1200, true}};
    for (const Case& c : cases) {
        SANE_Status status;
        const SANE_Int info = SetWord(model, kOptionResolution, c.asked, &status);
        ASSERT_EQ(status, SANE_STATUS_GOOD) << c.asked;
        // The rounded value is read back from the model, as the info word says only that it
        // differs from the one asked for.
        SANE_Word used = 0;
        model.Get(kOptionResolution, &used);
        EXPECT_EQ(used, c.used) << c.asked;
        EXPECT_EQ((info & SANE_INFO_INEXACT) != 0, c.inexact) << c.asked;
    }
}

// Walks one model through line art, custom gamma and back to colour; each step relies on the state
// the last one left. The info words are compared exactly, so a needless reload request fails just
// as a missing one does.
TEST(SaneOptionModel, ModeAndCustomGammaChangeWhichOptionsAreActive) {
    OptionModel model(BedSize{});
    EXPECT_TRUE(Active(model, kOptionDepth));
    EXPECT_FALSE(Active(model, kOptionThreshold));
    SANE_Int info = 0;
    ASSERT_EQ(SetMode(model, "Lineart", &info), SANE_STATUS_GOOD);
    // Line art changes both the set of active options and the shape of the image, hence both
    // flags.
    EXPECT_EQ(info, SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    EXPECT_FALSE(Active(model, kOptionDepth));
    EXPECT_TRUE(Active(model, kOptionThreshold));
    SANE_Word word = 0;
    EXPECT_EQ(model.Get(kOptionDepth, &word), SANE_STATUS_INVAL);  // inactive
    // Setting the value already in use succeeds but asks for no reload.
    ASSERT_EQ(SetMode(model, "Lineart", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, 0);  // no change

    SANE_Status status;
    // The model is still in line art, so the single grey vector becomes active, not the three
    // colour ones. The image keeps its shape, so the parameters need no reload.
    EXPECT_EQ(SetWord(model, kOptionCustomGamma, SANE_TRUE, &status), SANE_INFO_RELOAD_OPTIONS);
    EXPECT_TRUE(Active(model, kOptionGammaVector));
    EXPECT_FALSE(Active(model, kOptionGammaVectorR));
    EXPECT_FALSE(Active(model, kOptionBrightness));
    // Custom gamma stays on across the change of mode; only the vectors it offers are exchanged.
    ASSERT_EQ(SetMode(model, "Color"), SANE_STATUS_GOOD);
    EXPECT_FALSE(Active(model, kOptionGammaVector));
    EXPECT_TRUE(Active(model, kOptionGammaVectorR));
    EXPECT_TRUE(Active(model, kOptionGammaVectorB));

    // Geometry and depth reload the parameters, the tone does not change the image's shape.
    EXPECT_EQ(SetWord(model, kOptionTopLeftX, SANE_FIX(5.0), &status), SANE_INFO_RELOAD_PARAMS);
    // This works only because the mode is colour again; in line art the depth is inactive and
    // would be refused.
    EXPECT_EQ(SetWord(model, kOptionDepth, 16, &status), SANE_INFO_RELOAD_PARAMS);
    EXPECT_EQ(SetWord(model, kOptionLampOffTime, 20, &status), 0);
}

// Auto-crop takes the place of the scan area: the edges go inactive (and refuse values) while
// it is on, and the page it plans until the scan has started is the whole bed, not the window.
TEST(SaneOptionModel, AutoCropMakesTheScanAreaInactiveAndPlansTheWholeBed) {
    OptionModel model(BedSize{});
    const SANE_Int edges[] = {kOptionTopLeftX, kOptionTopLeftY, kOptionBottomRightX,
                              kOptionBottomRightY};
    EXPECT_EQ(model.Descriptor(kOptionAutoCrop)->cap, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT);
    // Starts at a value that is no boolean, so the check below proves that Get wrote its answer.
    SANE_Word word = -1;
    ASSERT_EQ(model.Get(kOptionAutoCrop, &word), SANE_STATUS_GOOD);
    EXPECT_EQ(word, SANE_FALSE);

    SANE_Status status;
    SetWord(model, kOptionTopLeftX, SANE_FIX(50.0), &status);
    SetWord(model, kOptionBottomRightY, SANE_FIX(60.0), &status);
    // Kept to compare with the plan made after auto-crop has been on and off again. Only the left
    // and bottom edges were moved, and those are the two that show in wLeft and wLength.
    const auto window = model.Plan().request;
    EXPECT_EQ(SetWord(model, kOptionAutoCrop, SANE_TRUE, &status),
              SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    ASSERT_EQ(status, SANE_STATUS_GOOD);
    EXPECT_TRUE(model.AutoCrop());
    for (SANE_Int edge : edges) {
        SCOPED_TRACE(edge);
        EXPECT_FALSE(Active(model, edge));
        // An inactive edge refuses to be read as well as set, so a front end cannot take the
        // stored value for the area in use.
        EXPECT_EQ(model.Get(edge, &word), SANE_STATUS_INVAL);
        SetWord(model, edge, SANE_FIX(10.0), &status);
        EXPECT_EQ(status, SANE_STATUS_INVAL);
    }
    const auto bed = model.Plan().request;
    EXPECT_EQ(bed.wLeft, 0);
    EXPECT_EQ(bed.wTop, 0);
    EXPECT_EQ(bed.wWidth, 2552);
    EXPECT_EQ(bed.wLength, 3510);
    EXPECT_EQ(SetWord(model, kOptionAutoCrop, SANE_TRUE, &status), 0);  // no change

    // A preview scans the bed as usual, whatever auto-crop says.
    SetWord(model, kOptionPreview, SANE_TRUE, &status);
    // AutoCrop() gives the setting in effect, not the stored option: preview masks it without
    // clearing it. That the option is still on shows below, where switching it off reports a
    // change.
    EXPECT_FALSE(model.AutoCrop());
    SetWord(model, kOptionPreview, SANE_FALSE, &status);

    // Off again: the edges are back with the values they had.
    EXPECT_EQ(SetWord(model, kOptionAutoCrop, SANE_FALSE, &status),
              SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    for (SANE_Int edge : edges)
        EXPECT_TRUE(Active(model, edge)) << edge;
    const auto back = model.Plan().request;
    // The refused attempts to set the edges to 10 mm must not have reached the stored values
    // either, or these would differ.
    EXPECT_EQ(back.wLeft, window.wLeft);
    EXPECT_EQ(back.wLength, window.wLength);
    SetWord(model, kOptionAutoCrop, 2, &status);
    EXPECT_EQ(status, SANE_STATUS_INVAL);
}

// The window in millimetres as scanimage sets it (-l 10 -t 20 -x 30 -y 15 sets the right and
// bottom edges at 40 and 35) plans the request s120-scan makes of the same options.
TEST(SaneOptionModel, PlansTheRequestTheToolMakesOfTheSameWindow) {
    // Depth 1 stands for line art, which has no depth option to set.
    struct Case {
        const char* mode;
        int depth, resolution;
    };
    for (const Case& c : {Case{"Color", 8, 150}, Case{"Gray", 16, 300}, Case{"Lineart", 1, 600},
                          Case{"Color", 16, 75}}) {
        // A fresh model for each case, so that no mode, depth or window carries over from the one
        // before.
        OptionModel model(BedSize{});
        SANE_Status status;
        ASSERT_EQ(SetMode(model, c.mode), SANE_STATUS_GOOD);
        // In line art the depth option is inactive and refuses any value.
        if (c.depth != 1)
            SetWord(model, kOptionDepth, c.depth, &status);
        SetWord(model, kOptionResolution, c.resolution, &status);
        // Edges set right-first, as a front end may: the window is the same.
        SetWord(model, kOptionBottomRightX, SANE_FIX(40.0), &status);
        // Each edge is checked against the bed alone when it is set, not against the opposite
        // edge, which is what lets them arrive in any order.
        SetWord(model, kOptionTopLeftX, SANE_FIX(10.0), &status);
        SetWord(model, kOptionTopLeftY, SANE_FIX(20.0), &status);
        SetWord(model, kOptionBottomRightY, SANE_FIX(35.0), &status);

        s120client::ScanSettings tool;
        tool.mode = c.mode == std::string("Color")  ? s120client::ScanMode::Color
                    : c.mode == std::string("Gray") ? s120client::ScanMode::Gray
                                                    : s120client::ScanMode::Lineart;
        tool.depth = c.depth;
        tool.resolution = c.resolution;
        using s120client::Length;
        using s120client::LengthUnit;
        // The tool takes a width and a length where the options take edges: 40 - 10 = 30 mm and 35
        // - 20 = 15 mm.
        tool.window.left = Length(10, LengthUnit::Millimetre);
        tool.window.top = Length(20, LengthUnit::Millimetre);
        tool.window.width = Length(30, LengthUnit::Millimetre);
        tool.window.length = Length(15, LengthUnit::Millimetre);
        const auto expected = s120client::PlanScan(tool, BedSize{});
        const auto planned = model.Plan();
        // The whole structure is compared byte for byte, so a request field that is not named in
        // this test is covered too.
        EXPECT_EQ(std::memcmp(&planned.request, &expected.request, sizeof(ScanRequest)), 0)
            << c.mode << " " << c.resolution;

        const SANE_Parameters p = ParametersOf(planned.page);
        EXPECT_EQ(p.last_frame, SANE_TRUE);
        EXPECT_EQ(p.lines, static_cast<SANE_Int>(expected.page.height));
        EXPECT_EQ(p.pixels_per_line, static_cast<SANE_Int>(expected.page.width));
        EXPECT_EQ(p.depth, c.depth);
        EXPECT_EQ(p.format, c.mode == std::string("Color") ? SANE_FRAME_RGB : SANE_FRAME_GRAY);
        // A line-art row is its width over eight, which is right only if the planned width is a
        // multiple of eight, as the division drops a remainder. Otherwise the samples and their
        // bytes multiply: 100 pixels of 16-bit colour take 100 x 3 x 2 = 600 bytes.
        const int bytes =
            c.depth == 1 ? p.pixels_per_line / 8
                         : p.pixels_per_line * (p.format == SANE_FRAME_RGB ? 3 : 1) * (c.depth / 8);
        EXPECT_EQ(p.bytes_per_line, bytes);
    }
}

TEST(SaneOptionModel, WholeBedPreviewAndEmptyWindow) {
    OptionModel model(BedSize{});
    // The default is the whole bed, to the bed's last 1/300 inch.
    auto plan = model.Plan();
    EXPECT_EQ(plan.request.wWidth, 2552);
    EXPECT_EQ(plan.request.wLength, 3510);
    EXPECT_EQ(plan.request.wXRes, 300);
    SANE_Status status;
    SetWord(model, kOptionPreview, SANE_TRUE, &status);
    // Preview replaces the resolution when the page is planned; the test never sets the resolution
    // option itself.
    EXPECT_EQ(model.Plan().request.wXRes, kPreviewResolution);
    // Zero is within the edge's range, so setting it is not what fails. With the left edge also at
    // 0 the window has no width, and that comes out only when the page is planned. Preview is
    // still on, so it does not rescue an empty window.
    SetWord(model, kOptionBottomRightX, 0, &status);
    EXPECT_THROW(model.Plan(), std::exception);
    // Where no plan can be made, the parameters are built from the settings alone: no lines, but
    // still the format of the mode.
    const SANE_Parameters empty = EmptyParameters(model.Settings());
    EXPECT_EQ(empty.lines, 0);
    EXPECT_EQ(empty.format, SANE_FRAME_RGB);
}

// Follows the tone from the options through the settings into the planned curves, first with
// brightness and contrast, then with custom vectors that take their place.
TEST(SaneOptionModel, ToneOptionsBecomeTheClientsToneControls) {
    OptionModel model(BedSize{});
    SANE_Status status;
    SetWord(model, kOptionBrightness, 20, &status);
    SetWord(model, kOptionContrast, -30, &status);
    auto tone = model.Settings().tone;
    EXPECT_EQ(tone.brightness, 20);
    EXPECT_EQ(tone.contrast, -30);
    EXPECT_FALSE(tone.custom);

    SetWord(model, kOptionCustomGamma, SANE_TRUE, &status);
    // Green is left out on purpose: its vector must keep its initial identity curve, where entry
    // 100 gives 100.
    std::vector<SANE_Word> red(256), blue(256);
    for (int v = 0; v < 256; ++v) {
        // Red is inverted and blue halved, so a mix-up of channels would show: entry 0 of red
        // gives 255 and entry 100 of blue gives 50.
        red[static_cast<size_t>(v)] = 255 - v;
        blue[static_cast<size_t>(v)] = v / 2;
    }
    ASSERT_EQ(model.Set(kOptionGammaVectorR, red.data(), nullptr), SANE_STATUS_GOOD);
    ASSERT_EQ(model.Set(kOptionGammaVectorB, blue.data(), nullptr), SANE_STATUS_GOOD);
    // The settings are fetched again, because the earlier copy does not follow later changes to
    // the model.
    tone = model.Settings().tone;
    ASSERT_TRUE(tone.custom);
    EXPECT_EQ(tone.custom->channel[0][0], 255);
    EXPECT_EQ(tone.custom->channel[1][100], 100);  // green left alone
    EXPECT_EQ(tone.custom->channel[2][100], 50);
    EXPECT_EQ(tone.brightness, 0);  // custom curves replace brightness and contrast

    // Grey and line art take the grey vector for every channel; line art thresholds it.
    ASSERT_EQ(SetMode(model, "Lineart"), SANE_STATUS_GOOD);
    SetWord(model, kOptionThreshold, 200, &status);
    const auto plan = model.Plan();
    // The curve becomes a step at the threshold: 199 is below 200 and gives 0, while 200 itself
    // already gives 255.
    EXPECT_EQ(plan.tone.channel[1][199], 0);
    EXPECT_EQ(plan.tone.channel[1][200], 255);
}

}  // namespace
