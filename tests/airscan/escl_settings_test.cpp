// What posted ScanSettings documents become: the forms real clients send, and the refusals, 400
// for what is not a ScanSettings document and 409 for what the scanner cannot do.
#include <gtest/gtest.h>

#include <string>

#include "escl_scan_settings.h"
#include "job_request.h"
#include "request_refusal.h"

namespace s120airscan {
namespace {

using s120client::ImageFormat;
using s120client::ScanMode;

// Binds both prefixes, so that the inner XML of a case can use scan: and pwg: without declaring
// them.
const std::string kOpen =
    "<scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
    "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\">";
const std::string kClose = "</scan:ScanSettings>";

std::string Settings(const std::string& inner) {
    return kOpen + inner + kClose;
}

std::string Region(const std::string& inner) {
    return "<pwg:ScanRegions><pwg:ScanRegion>" + inner + "</pwg:ScanRegion></pwg:ScanRegions>";
}

// Runs both steps of a posted job, reading and deciding, against a default scanner. A
// RequestRefusal from either step passes through to the caller.
JobRequest Decide(const std::string& body) {
    return DecideJob(ParseScanSettings(body), ScannerDescription{});
}

// Gives the status of the refusal, or 0 when the document is accepted; `reason` is then left as it
// was. Only RequestRefusal is caught, so an exception of another type fails the test instead of
// passing for a refusal.
int RefusalStatus(const std::string& body, std::string* reason = nullptr) {
    try {
        Decide(body);
    } catch (const RequestRefusal& refusal) {
        if (reason)
            *reason = refusal.what();
        return refusal.status();
    }
    return 0;
}

TEST(EsclSettings, AnEmptyDocumentIsAWholePlatenColourJpegAt300) {
    const JobRequest job = Decide(Settings(""));
    EXPECT_EQ(job.settings.mode, ScanMode::Color);
    EXPECT_EQ(job.settings.depth, 8);
    EXPECT_EQ(job.settings.resolution, 300);
    EXPECT_EQ(job.format, ImageFormat::Jpeg);
    EXPECT_EQ(job.mediaType, "image/jpeg");
    // Asks whether the window's edges are set, not what they hold: without a region they stay
    // empty, and the whole platen is meant.
    EXPECT_FALSE(job.settings.window.left || job.settings.window.width);
}

TEST(EsclSettings, WhatSaneAirscanSendsIsTakenAsSent) {
    // Carries the format twice, as DocumentFormat and as DocumentFormatExt, and both resolutions
    // with the same value; neither repetition may count as a conflict.
    const JobRequest job = Decide(Settings(
        "<pwg:Version>2.0</pwg:Version>" +
        Region("<pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>"
               "<pwg:XOffset>236</pwg:XOffset><pwg:YOffset>118</pwg:YOffset>"
               "<pwg:Width>472</pwg:Width><pwg:Height>354</pwg:Height>") +
        "<scan:ColorMode>Grayscale8</scan:ColorMode>"
        "<pwg:DocumentFormat>image/png</pwg:DocumentFormat>"
        "<scan:DocumentFormatExt>image/png</scan:DocumentFormatExt>"
        "<scan:XResolution>150</scan:XResolution><scan:YResolution>150</scan:YResolution>"
        "<pwg:InputSource>Platen</pwg:InputSource>"));
    EXPECT_EQ(job.settings.mode, ScanMode::Gray);
    EXPECT_EQ(job.settings.resolution, 150);
    EXPECT_EQ(job.format, ImageFormat::Png);
    // The region is given in 1/300 inch and has to come back in that unit although the job runs at
    // 150 dpi. The 236 must not turn into 118, the number of pixels at that resolution.
    EXPECT_DOUBLE_EQ(job.settings.window.left->Units300(150), 236);
    EXPECT_DOUBLE_EQ(job.settings.window.top->Units300(150), 118);
    EXPECT_DOUBLE_EQ(job.settings.window.width->Units300(150), 472);
    EXPECT_DOUBLE_EQ(job.settings.window.length->Units300(150), 354);
}

TEST(EsclSettings, LenientFormsOfRealClients) {
    struct Case {
        const char* what;
        std::string body;
        ScanMode mode;
        int depth;
        int resolution;
        ImageFormat format;
    };
    // Each entry changes one thing and expects the defaults for the rest: colour, 8 bits, 300 dpi
    // and JPEG. The preview is the exception, as it brings its own default of 75 dpi. The 16-bit
    // case has to name PNG, because the default JPEG would be refused.
    const Case cases[] = {
        {"XResolution alone", Settings("<scan:XResolution>200</scan:XResolution>"), ScanMode::Color,
         8, 200, ImageFormat::Jpeg},
        {"YResolution alone", Settings("<scan:YResolution>600</scan:YResolution>"), ScanMode::Color,
         8, 600, ImageFormat::Jpeg},
        {"DocumentFormatExt wins over DocumentFormat",
         Settings("<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>"
                  "<scan:DocumentFormatExt>application/pdf</scan:DocumentFormatExt>"),
         ScanMode::Color, 8, 300, ImageFormat::Pdf},
        {"a preview without resolution is a quick one",
         Settings("<scan:Intent>Preview</scan:Intent>"), ScanMode::Color, 8, 75, ImageFormat::Jpeg},
        {"a default namespace, white space",
         "<ScanSettings xmlns=\"http://schemas.hp.com/imaging/escl/2011/05/03\">\n"
         "  <ColorMode> Grayscale8\n</ColorMode>\n</ScanSettings>",
         ScanMode::Gray, 8, 300, ImageFormat::Jpeg},
        {"elements in the other namespace",
         Settings("<pwg:ColorMode> BlackAndWhite1 </pwg:ColorMode>"
                  "<scan:InputSource>Platen</scan:InputSource>"),
         ScanMode::Lineart, 1, 300, ImageFormat::Jpeg},
        {"16-bit grey as PNG",
         Settings("<scan:ColorMode>Grayscale16</scan:ColorMode>"
                  "<pwg:DocumentFormat>image/png</pwg:DocumentFormat>"),
         ScanMode::Gray, 16, 300, ImageFormat::Png},
        {"unknown elements are left alone",
         Settings("<scan:BlankPageDetection>true</scan:BlankPageDetection>"
                  "<scan:CompressionFactor>25</scan:CompressionFactor><x:y xmlns:x=\"urn:x\"/>"),
         ScanMode::Color, 8, 300, ImageFormat::Jpeg},
    };
    for (const Case& c : cases) {
        // Names the failing entry, since the expectations below are the same lines for all of
        // them.
        SCOPED_TRACE(c.what);
        const JobRequest job = Decide(c.body);
        EXPECT_EQ(job.settings.mode, c.mode);
        EXPECT_EQ(job.settings.depth, c.depth);
        EXPECT_EQ(job.settings.resolution, c.resolution);
        EXPECT_EQ(job.format, c.format);
    }
}

TEST(EsclSettings, ToneControlsMapOntoTheClientScale) {
    // Brightness and contrast are centred on 100 in the document and on 0 in the client: 150 - 100
    // = 50 and 40 - 100 = -60. The threshold passes through unchanged.
    const JobRequest job =
        Decide(Settings("<scan:Brightness>150</scan:Brightness><scan:Contrast>40</scan:Contrast>"
                        "<scan:Threshold>90</scan:Threshold>"));
    EXPECT_EQ(job.settings.tone.brightness, 50);
    EXPECT_EQ(job.settings.tone.contrast, -60);
    EXPECT_EQ(job.settings.tone.threshold, 90);
}

TEST(EsclSettings, ARegionPastTheFarEdgeIsBroughtBackButOneOutsideIsRefused) {
    const JobRequest job =
        Decide(Settings(Region("<pwg:Width>2600</pwg:Width><pwg:Height>3600</pwg:Height>")));
    // The request keeps the 2600 it was given, although the capabilities announce a MaxWidth of
    // 2552.
    EXPECT_DOUBLE_EQ(job.settings.window.width->Units300(300), 2600);  // clamped when planned
    std::string reason;
    // 2540 is still less than the announced 2552, but only 12 units remain to its right, and that
    // already counts as outside.
    EXPECT_EQ(RefusalStatus(Settings(Region("<pwg:XOffset>2540</pwg:XOffset>")), &reason),
              kHttpConflict);
    EXPECT_NE(reason.find("outside the platen"), std::string::npos);
}

TEST(EsclSettings, MalformedDocumentsAre400) {
    // These fail before the scanner's abilities matter: broken or foreign XML, a missing
    // namespace, a document type declaration, and values that do not parse. The 20-digit
    // resolution is more than 64 bits hold and must be refused, not wrapped into a plausible
    // number. The last body is one byte over the size limit.
    const std::string cases[] = {
        "",
        "not xml at all",
        kOpen + "<scan:ColorMode>RGB24</scan:Col",
        "<scan:ScannerStatus xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\"/>",
        "<ScanSettings><ColorMode>RGB24</ColorMode></ScanSettings>",  // no namespace
        "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY b \"bbbb\">]>" + Settings(""),
        "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
            Settings("<scan:Intent>&x;</scan:Intent>"),
        Settings("<scan:XResolution>three hundred</scan:XResolution>"),
        Settings("<scan:XResolution></scan:XResolution>"),
        Settings("<scan:XResolution>99999999999999999999</scan:XResolution>"),
        Settings(Region("<pwg:XOffset>-5</pwg:XOffset>")),
        Settings("<scan:Duplex>perhaps</scan:Duplex>"),
        std::string(kMaxScanSettingsBytes + 1, ' '),
    };
    for (const std::string& body : cases) {
        // Cut to 120 characters, because the oversized body would otherwise fill the log.
        SCOPED_TRACE(body.substr(0, 120));
        std::string reason;
        EXPECT_EQ(RefusalStatus(body, &reason), kHttpBadRequest);
        // The client has to be told why, so an empty reason counts as a failure too.
        EXPECT_FALSE(reason.empty());
    }
}

TEST(EsclSettings, WhatTheScannerCannotDoIs409WithAReason) {
    // `reason` is a piece of the expected message, not all of it, so the wording around it may
    // change.
    struct Case {
        std::string body;
        const char* reason;
    };
    // These documents are well formed, so the answer is 409 and not 400. The RGB48 case names no
    // format: it meets the default JPEG, which takes only 8 bits per sample. The limits are probed
    // from just outside where possible, as with 256 for the threshold.
    const Case cases[] = {
        {Settings("<pwg:InputSource>Feeder</pwg:InputSource>"), "only a platen"},
        {Settings("<scan:Duplex>true</scan:Duplex>"), "duplex"},
        {Settings("<scan:ColorMode>RGBa32</scan:ColorMode>"), "ColorMode RGBa32"},
        {Settings("<pwg:DocumentFormat>image/tiff</pwg:DocumentFormat>"), "image/tiff"},
        {Settings("<scan:ColorMode>RGB48</scan:ColorMode>"), "8 bits per sample"},
        {Settings(
             "<scan:XResolution>300</scan:XResolution><scan:YResolution>600</scan:YResolution>"),
         "differ"},
        {Settings("<scan:XResolution>50</scan:XResolution>"), "outside 75..1200"},
        {Settings("<scan:XResolution>2400</scan:XResolution>"), "outside 75..1200"},
        {Settings(Region("<pwg:ContentRegionUnits>escl:Millimeters</pwg:ContentRegionUnits>")),
         "1/300 inch"},
        {Settings(Region("<pwg:Width>10</pwg:Width>")), "below the minimum"},
        {Settings(Region("<pwg:YOffset>3500</pwg:YOffset>")), "outside the platen"},
        {Settings("<pwg:ScanRegions><pwg:ScanRegion/><pwg:ScanRegion/></pwg:ScanRegions>"),
         "one region"},
        {Settings("<scan:Brightness>500</scan:Brightness>"), "Brightness 500"},
        {Settings("<scan:Threshold>256</scan:Threshold>"), "Threshold 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string reason;
        EXPECT_EQ(RefusalStatus(c.body, &reason), kHttpConflict);
        // Checks the text as well as the status, since all cases share the 409 and one could be
        // refused for the wrong cause.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

TEST(EsclSettings, FormatsNotOfferedAreRefused) {
    ScannerDescription pngOnly;
    pngOnly.mediaTypes = {"image/png"};
    // A document that names no format gets one the scanner offers, here PNG, and not the usual
    // JPEG. Only an explicit wish for a missing format is refused, as below.
    EXPECT_EQ(DecideJob(ParseScanSettings(Settings("")), pngOnly).format, ImageFormat::Png);
    EXPECT_THROW(DecideJob(ParseScanSettings(
                               Settings("<pwg:DocumentFormat>image/jpeg</pwg:DocumentFormat>")),
                           pngOnly),
                 RequestRefusal);
}

}  // namespace
}  // namespace s120airscan
