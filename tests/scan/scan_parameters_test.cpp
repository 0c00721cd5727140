// The caller's request to the scanner's settings: resolution choices, crop and output values,
// the rewrites the caller sees, and the requests that are refused.
#include <gtest/gtest.h>

#include "model/driver_status.h"
#include "setup/scan_parameters.h"

namespace s120 {
namespace {

// Checks how ApplyScanRequest turns a caller's request into a ScanParameterRecord. Request builds
// an acceptable window of two by three inches, measured in 1/300 inch, with pixel and line counts
// that fit the resolution; tests then change single fields of it. Apply runs the request on a
// fresh record and returns status and record together, while rewrites appear in the request
// itself. Table-driven tests cover resolutions, modes, refusals and limits; those that need stale
// contents in the record call ApplyScanRequest directly.
ScanRequest Request(uint8_t mode, uint8_t bits, uint16_t dpi) {
    ScanRequest r{};
    r.wLeft = 100;
    r.wTop = 200;
    r.wWidth = 600;  // two inches
    r.wLength = 900;
    r.wPixels = static_cast<uint16_t>(2 * dpi);
    r.wLines = static_cast<uint16_t>(3 * dpi);
    r.byMode = mode;
    r.byBits = bits;
    r.byChannel = 2;
    r.wXRes = dpi;
    r.wYRes = dpi;
    return r;
}

struct Applied {
    int32_t status;
    ScanParameterRecord record;
};

// Takes the request by reference because ApplyScanRequest may rewrite mode, depth and channel in
// place, and ModeTable reads them back afterwards. The record starts fresh on each call, so
// nothing carries over between cases.
Applied Apply(ScanRequest& request, ScanParameterInputs inputs = {}) {
    Applied a{0, {}};
    a.status = ApplyScanRequest(request, inputs, a.record);
    return a;
}

struct ResolutionCase {
    uint8_t mode;
    uint8_t bits;
    uint16_t dpi;
    // In these rows the smallest of 300, 600 and 1200 that is not below the requested dpi: 400
    // gives 600, and 601 already needs 1200.
    uint16_t hwXRes;
    uint16_t hwYRes;
    uint32_t exposure;
    // Lines scanned beyond the window's own. In each row this equals hwYRes / 75 rounded down: 200
    // gives 2, 300 gives 4, 1200 gives 16.
    uint16_t extraLines;
};

class ResolutionChoice : public testing::TestWithParam<ResolutionCase> {};

TEST_P(ResolutionChoice, ScannerResolutionsExposureAndExtraLines) {
    const ResolutionCase& c = GetParam();
    ScanRequest request = Request(c.mode, c.bits, c.dpi);
    const Applied a = Apply(request);
    ASSERT_EQ(a.status, 0);
    const ScanSettings& s = a.record.scanSettings;
    EXPECT_EQ(s.hwXRes, c.hwXRes);
    EXPECT_EQ(s.hwYRes, c.hwYRes);
    EXPECT_EQ(s.exposureTime, c.exposure);
    // The scanned width depends on the resolution alone, for example 2 × 2552 + 16 = 5120 at 600
    // dpi. The window's left edge and width do not enter here; they go to cropLeft and cropPixels
    // below.
    EXPECT_EQ(s.hwPixels, (c.hwXRes / 300) * 2552 + 16);
    // The requested lines converted to the scanner's vertical resolution, plus the extra ones. At
    // 400 dpi, 1200 lines become 1200 × 600 / 400 = 1800, and 8 more make 1808.
    EXPECT_EQ(s.hwLines, request.wLines * c.hwYRes / c.dpi + c.extraLines);
    EXPECT_EQ(a.record.cropPixels, request.wPixels * c.hwXRes / c.dpi);
    EXPECT_EQ(a.record.cropLeft, 100u * c.hwXRes / 300);
    // Integer division drops the fraction: a top of 200 at 200 dpi is 133 lines, not 133.33.
    EXPECT_EQ(s.hwTop, 200 * c.hwYRes / 300);
}

// The same dpi can give different vertical steps by mode: 150 dpi scans at 200 in mode 2 but at
// 150 in mode 4. Exposure depends on the colour kind as well as on the step, so 600 dpi takes 5500
// in grey and 7700 in colour.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolutionChoice,
    testing::Values(
        // Grey modes scan coarse vertical steps and scale down in software.
        ResolutionCase{2, 8, 150, 300, 200, 4000, 2}, ResolutionCase{2, 8, 75, 300, 200, 4000, 2},
        ResolutionCase{1, 16, 250, 300, 300, 3200, 4}, ResolutionCase{2, 8, 300, 300, 300, 3200, 4},
        ResolutionCase{2, 8, 400, 600, 600, 5500, 8}, ResolutionCase{0, 1, 600, 600, 600, 5500, 8},
        ResolutionCase{3, 8, 200, 300, 200, 2800, 2},
        ResolutionCase{3, 16, 1200, 1200, 1200, 12000, 16},
        // Modes 4 and above step finely.
        ResolutionCase{4, 24, 150, 300, 150, 2800, 2}, ResolutionCase{4, 48, 50, 300, 75, 2800, 1},
        ResolutionCase{5, 8, 100, 300, 100, 2800, 1}, ResolutionCase{5, 8, 76, 300, 100, 2800, 1},
        ResolutionCase{4, 24, 160, 300, 200, 2800, 2},
        ResolutionCase{9, 16, 300, 300, 300, 2800, 4},
        ResolutionCase{4, 48, 600, 600, 600, 7700, 8},
        ResolutionCase{4, 24, 601, 1200, 1200, 12000, 16}));

struct ModeCase {
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique there and use only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    uint8_t mode, bits, channel;
    // expected
    uint8_t modeAfter, bitsAfter, channelAfter;
    // 2 in the grey rows and 1 in the colour rows, whereas hwColourMode holds 2 and 4 for the same
    // two kinds.
    uint32_t dwScanMode;
    // The channel as a single bit: 1, 2 and 3 become 1, 2 and 4. The out-of-range 9 and the
    // channel cleared in mode 4 both give 2, the bit for green.
    uint16_t wGreyChannel;
    // hwBitsPerPixel is three times bitsPerChannel in colour and equal to it in grey. In the
    // colour rows greyChannel is 2 whatever channel was asked for.
    uint8_t bitsPerChannel, hwBitsPerPixel, hwColourMode, greyChannel, outColourMode;
};

class ModeTable : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeTable, ColourKindDepthChannelAndRewrites) {
    const ModeCase& c = GetParam();
    ScanRequest request = Request(c.mode, c.bits, 300);
    request.byChannel = c.channel;
    const Applied a = Apply(request);
    ASSERT_EQ(a.status, 0);
    // The one-bit request comes back as mode 2 with 8 bits, so outColourMode, 0 there and 2 for
    // the other grey rows, is what still tells the two apart.
    EXPECT_EQ(request.byMode, c.modeAfter);
    EXPECT_EQ(request.byBits, c.bitsAfter);
    // An odd channel is not corrected in the request: 9 stays 9 although green is used. Mode 4
    // does set the channel to 0.
    EXPECT_EQ(request.byChannel, c.channelAfter);
    EXPECT_EQ(a.record.scanParams.dwScanMode, c.dwScanMode);
    EXPECT_EQ(a.record.scanParams.wGreyChannel, c.wGreyChannel);
    EXPECT_EQ(a.record.scanParams.byBitsPerChannel, c.bitsPerChannel);
    EXPECT_EQ(a.record.scanSettings.hwBitsPerPixel, c.hwBitsPerPixel);
    EXPECT_EQ(a.record.scanSettings.hwColourMode, c.hwColourMode);
    EXPECT_EQ(a.record.scanSettings.greyChannel, c.greyChannel);
    EXPECT_EQ(a.record.outColourMode, c.outColourMode);
}

// Depth is counted differently by mode: mode 4 gives it for the whole pixel (24 or 48), modes 3
// and 200 for one channel (8 or 16). Both forms must end at the same hwBitsPerPixel.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeTable,
    testing::Values(ModeCase{"OneBitIsEightBitGrey", 0, 1, 1, 2, 8, 1, 2, 1, 8, 8, 2, 1, 0},
                    ModeCase{"GreyBlue", 2, 8, 3, 2, 8, 3, 2, 4, 8, 8, 2, 3, 2},
                    ModeCase{"GreyRed16", 1, 16, 1, 1, 16, 1, 2, 1, 16, 16, 2, 1, 2},
                    ModeCase{"GreyOddChannelIsGreen", 2, 8, 9, 2, 8, 9, 2, 2, 8, 8, 2, 2, 2},
                    ModeCase{"ColourPerChannel", 3, 8, 1, 3, 8, 1, 1, 1, 8, 24, 4, 2, 4},
                    ModeCase{"ColourPerPixelClearsChannel", 4, 24, 3, 4, 24, 0, 1, 2, 8, 24, 4, 2,
                             4},
                    ModeCase{"ColourPerPixel48", 4, 48, 1, 4, 48, 0, 1, 2, 16, 48, 4, 2, 4},
                    ModeCase{"ColourHighMode16", 200, 16, 3, 200, 16, 3, 1, 4, 16, 48, 4, 2, 4}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(ScanParameters, FillsEveryOtherFieldAndTheOutputDescription) {
    ScanRequest request = Request(3, 16, 400);
    ScanParameterRecord record;
    // The record is reused here on purpose: these two nonzero values must be reset by the call, or
    // settings of one scan would leak into the next.
    record.scanSettings.dummyLine = 7;  // left from an earlier scan
    record.scanSettings.stationary = 1;
    const int32_t status = ApplyScanRequest(request, {0xA5, false}, record);
    ASSERT_EQ(status, 0);
    const ScanSettings& s = record.scanSettings;
    EXPECT_EQ(s.dummyLine, 0);
    EXPECT_EQ(s.stationary, 0);
    EXPECT_EQ(s.hwLeft, 0);
    EXPECT_EQ(s.lampOn, 1);
    EXPECT_EQ(s.shadingEnable, 1);
    EXPECT_EQ(s.gammaEnable, 1);
    EXPECT_EQ(s.scanMethod, 0);
    EXPECT_EQ(record.reg90Saved, 0xA5);
    EXPECT_EQ(record.outPixels, 800u);
    // The output description keeps the caller's 400 dpi although the scanner runs at 600; the 800
    // output pixels are therefore cut from 1200 scanned ones.
    EXPECT_EQ(record.outXRes, 400);
    EXPECT_EQ(record.outYRes, 400);
    EXPECT_EQ(record.cropPixels, 800u * 600 / 400);
    const ScannerParameters& p = record.scanParams;
    EXPECT_EQ(p.dwLeft, 100u);
    EXPECT_EQ(p.dwTop, 200u);
    EXPECT_EQ(p.dwWidth, 600u);
    EXPECT_EQ(p.dwLength, 900u);
    EXPECT_EQ(p.wXResolution, 400);
    EXPECT_EQ(p.dwScanOptions, 0u);
    EXPECT_EQ(p.wScanMethod, 0);
}

TEST(ScanParameters, GammaOffRequestClearsGammaEnable) {
    ScanRequest request = Request(2, 8, 300);
    // The second input set to true turns gamma off; the previous test passes false and expects 1.
    EXPECT_EQ(Apply(request, {0xFF, true}).record.scanSettings.gammaEnable, 0);
}

struct RefusalCase {
    const char* name;
    void (*change)(ScanRequest&);
    // Tells whether the record's earlier contents survive the refusal. The other checks must run
    // before anything is cleared, so a caller keeps its previous settings after those refusals.
    bool settingsCleared;  // the refusal comes after the records were cleared
};

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AreRefusedWith151) {
    ScanRequest request = Request(3, 8, 300);
    GetParam().change(request);
    ScanParameterRecord record;
    // No resolution choice yields 1234, so finding it afterwards shows that the settings were not
    // written, and 0 that they were cleared.
    record.scanSettings.hwXRes = 1234;  // marks the record as untouched
    EXPECT_EQ(ApplyScanRequest(request, {}, record), status::kBadParameters);
    EXPECT_EQ(record.scanSettings.hwXRes, GetParam().settingsCleared ? 0 : 1234);
}

// Each change starts from an acceptable 300-dpi colour request. HugeLineCount also guards the
// width of the sum: 200 + 65535 = 65735 would wrap to 199 in 16 bits and pass as a short window.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    testing::Values(
        RefusalCase{"XAbove1200", [](ScanRequest& r) { r.wXRes = r.wYRes = 1201; }, false},
        RefusalCase{"YAbove1200", [](ScanRequest& r) { r.wYRes = 2400; }, false},
        RefusalCase{"Unequal", [](ScanRequest& r) { r.wYRes = 600; }, false},
        RefusalCase{"ZeroResolution", [](ScanRequest& r) { r.wXRes = r.wYRes = 0; }, false},
        RefusalCase{"WiderThanBed",
                    [](ScanRequest& r) {
                        r.wLeft = 1;
                        // 1 + 2552 = 2553, one unit beyond the bed's 2552.
                        r.wWidth = 2552;
                    },
                    false},
        RefusalCase{"LongerThanBed",
                    [](ScanRequest& r) {
                        r.wTop = 10;
                        // 10 + 3501 = 3511, one beyond 3510.
                        r.wLength = 3501;
                    },
                    false},
        RefusalCase{"PixelsBeyondSensor",
                    [](ScanRequest& r) {
                        r.wLeft = 0;
                        r.wPixels = 2553;
                    },
                    false},
        RefusalCase{"LeftPlusPixelsBeyondSensor",
                    [](ScanRequest& r) {
                        r.wLeft = 1;
                        // With no width the window check cannot refuse this request, so the
                        // refusal has to come from left plus pixels, 1 + 2552 = 2553.
                        r.wWidth = 0;
                        r.wPixels = 2552;
                    },
                    false},
        RefusalCase{"LinesBeyondBed",
                    [](ScanRequest& r) {
                        r.wTop = 3000;
                        r.wLength = 510;
                        // The window itself ends exactly at 3000 + 510 = 3510; the one additional
                        // line is what goes too far.
                        r.wLines = 511;
                    },
                    false},
        RefusalCase{"HugeLineCount", [](ScanRequest& r) { r.wLines = 65535; }, false},
        RefusalCase{"GreyDepth4", [](ScanRequest& r) { r.byMode = 2, r.byBits = 4; }, false},
        RefusalCase{"GreyDepth1", [](ScanRequest& r) { r.byMode = 1, r.byBits = 1; }, false},
        RefusalCase{"ColourDepth12", [](ScanRequest& r) { r.byBits = 12; }, false},
        RefusalCase{"PerPixelDepth25", [](ScanRequest& r) { r.byMode = 4, r.byBits = 25; }, false},
        RefusalCase{"PerPixelDepth16", [](ScanRequest& r) { r.byMode = 4, r.byBits = 16; }, false},
        RefusalCase{"Reserved", [](ScanRequest& r) { r.byReserved = 1; }, true}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct LimitCase {
    const char* name;
    void (*change)(ScanRequest&);
};

class AcceptedAtTheLimit : public testing::TestWithParam<LimitCase> {};

// The counterpart of Refusals: values exactly on a limit must pass, so a comparison that is off by
// one fails in one of the two suites.
TEST_P(AcceptedAtTheLimit, IsAccepted) {
    ScanRequest request = Request(3, 8, 300);
    GetParam().change(request);
    EXPECT_EQ(Apply(request).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AcceptedAtTheLimit,
                         testing::Values(LimitCase{"FullWidth",
                                                   [](ScanRequest& r) {
                                                       r.wLeft = 0;
                                                       r.wWidth = 2552;
                                                       r.wPixels = 2552;
                                                   }},
                                         LimitCase{"FullWidthAt1200",
                                                   [](ScanRequest& r) {
                                                       r.wXRes = r.wYRes = 1200;
                                                       r.wLeft = 0;
                                                       r.wWidth = 2552;
                                                       // The pixel limit grows with the resolution: 2552 ×
                                                       // 1200 / 300 = 10208.
                                                       r.wPixels = 10208;
                                                   }},
                                         LimitCase{"WindowEndsAtTheRight",
                                                   [](ScanRequest& r) {
                                                       r.wLeft = 2000;
                                                       r.wWidth = 552;
                                                       r.wPixels = 552;
                                                   }},
                                         LimitCase{"FullLength",
                                                   [](ScanRequest& r) {
                                                       r.wTop = 0;
                                                       r.wLength = 3510;
                                                       r.wLines = 3510;
                                                   }},
                                         LimitCase{"LinesRoundedUpAtTheBottom",
                                                   [](ScanRequest& r) {
                                                       r.wXRes = r.wYRes = 200;
                                                       r.wPixels = 100;
                                                       r.wTop = 3509;
                                                       r.wLength = 1;
                                                       // One line at 200 dpi covers 1.5 units of 1/300
                                                       // inch, so it ends at 3510.5, half a unit past the
                                                       // bed. A fraction of a line from rounding must not
                                                       // cause a refusal.
                                                       r.wLines = 1;
                                                   }}),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace s120
