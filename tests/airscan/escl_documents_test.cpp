// The documents the server sends, read back with pugixml by namespace: the capabilities promise
// what the job decision accepts, the status lists the jobs with their states.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <set>
#include <string>
#include <vector>

#include "escl_documents.h"
#include "escl_scan_settings.h"
#include "escl_xml.h"
#include "job_request.h"
#include "request_refusal.h"

namespace s120airscan {
namespace {

// The texts of all elements named `local` (in either eSCL namespace) below `node`.
void Collect(const pugi::xml_node& node, const char* local, std::vector<std::string>& out) {
    // Walks depth first, so the texts come out in document order. A matching element is searched
    // as well, which finds matches nested inside it.
    for (pugi::xml_node child : node.children()) {
        if (IsEsclElement(child, local))
            out.push_back(TrimmedText(child));
        Collect(child, local, out);
    }
}

std::vector<std::string> All(const pugi::xml_document& document, const char* local) {
    std::vector<std::string> out;
    Collect(document, local, out);
    return out;
}

TEST(EsclDocuments, CapabilitiesPromiseWhatJobsAccept) {
    ScannerDescription scanner;
    // The characters < & > must be escaped by the writer, or the parse below fails or the name
    // comes back changed.
    scanner.makeAndModel = "Vendor <&> ZN0700";
    scanner.serialNumber = "SN1";
    scanner.uuid = NameBasedUuid("usb:ZN0700:SN1");
    pugi::xml_document document;
    // ParseRequestXml gives its complaint as text, so the empty string means the document was
    // read.
    ASSERT_EQ(ParseRequestXml(CapabilitiesDocument(scanner, {"http://h:1"}), document), "");
    EXPECT_TRUE(IsEsclElement(document.document_element(), "ScannerCapabilities"));
    EXPECT_EQ(All(document, "MakeAndModel"), std::vector<std::string>{"Vendor <&> ZN0700"});
    EXPECT_EQ(All(document, "UUID"), std::vector<std::string>{scanner.uuid});
    EXPECT_EQ(All(document, "MaxWidth"), std::vector<std::string>{"2552"});
    EXPECT_EQ(All(document, "MaxHeight"), std::vector<std::string>{"3510"});
    // The base address goes in without a trailing slash and comes out with one.
    EXPECT_EQ(All(document, "AdminURI"), std::vector<std::string>{"http://h:1/"});

    // Every combination announced is accepted, except 16 bits as JPEG, which is refused with
    // its reason.
    const std::vector<std::string> modes = All(document, "ColorMode");
    const std::vector<std::string> formats = All(document, "DocumentFormatExt");
    const std::vector<std::string> dpis = All(document, "XResolution");
    // Compared as sets, so neither the order of the modes nor a repeated one matters. A mode added
    // to the capabilities must be added here, and to `sixteen` below if it has 16 bits per sample.
    EXPECT_EQ(
        std::set<std::string>(modes.begin(), modes.end()),
        (std::set<std::string>{"BlackAndWhite1", "Grayscale8", "RGB24", "Grayscale16", "RGB48"}));
    EXPECT_EQ(formats.size(), 3u);
    EXPECT_EQ(dpis.size(), scanner.resolutions.size());
    // Goes through the full product of what was announced: 5 modes times 3 formats times the
    // resolutions. A value that is offered but not accepted by the job decision fails here with
    // its combination in the trace.
    for (const std::string& mode : modes) {
        for (const std::string& format : formats) {
            for (const std::string& dpi : dpis) {
                // The region is 32 by 32 units, small but accepted; a width of 10 is refused as
                // below the minimum in the settings tests.
                const std::string body =
                    "<scan:ScanSettings xmlns:scan=\"" + std::string(kEsclNamespace) +
                    "\" xmlns:pwg=\"" + kPwgNamespace + "\"><scan:ColorMode>" + mode +
                    "</scan:ColorMode><scan:DocumentFormatExt>" + format +
                    "</scan:DocumentFormatExt><scan:XResolution>" + dpi +
                    "</scan:XResolution><pwg:ScanRegions><pwg:ScanRegion><pwg:Width>32</"
                    "pwg:Width><pwg:Height>32</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>"
                    "</scan:ScanSettings>";
                SCOPED_TRACE(mode + " " + format + " " + dpi);
                const bool sixteen = mode == "RGB48" || mode == "Grayscale16";
                if (sixteen && format == "image/jpeg") {
                    EXPECT_THROW(DecideJob(ParseScanSettings(body), scanner), RequestRefusal);
                } else {
                    EXPECT_NO_THROW(DecideJob(ParseScanSettings(body), scanner));
                }
            }
        }
    }
}

TEST(EsclDocuments, StatusListsJobsNewestFirstWithTheirStates) {
    std::vector<JobSnapshot> jobs(2);
    // The values are positional, so a field inserted into JobSnapshot shifts them. The fifth one,
    // 1 here and 0 in the next entry, agrees with the ImagesToTransfer texts expected below.
    jobs[0] = {"b", "/eSCL/ScanJobs/b", 1, 0, 1, JobState::Processing, "JobScanning"};
    jobs[1] = {"a", "/eSCL/ScanJobs/a", 9, 1, 0, JobState::Completed, "JobCompletedSuccessfully"};
    pugi::xml_document document;
    ASSERT_EQ(ParseRequestXml(StatusDocument(ScannerState::Processing, jobs), document), "");
    // Exactly one match is expected although each job has a JobState: the whole local name has to
    // be equal, not just its end.
    EXPECT_EQ(All(document, "State"), std::vector<std::string>{"Processing"});
    // Job b stands first in the vector and first in the document, and the other lists follow the
    // same order, so entry 0 of each belongs to b.
    EXPECT_EQ(All(document, "JobUuid"), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(All(document, "JobState"), (std::vector<std::string>{"Processing", "Completed"}));
    EXPECT_EQ(All(document, "ImagesToTransfer"), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(All(document, "JobStateReason"),
              (std::vector<std::string>{"JobScanning", "JobCompletedSuccessfully"}));

    pugi::xml_document idle;
    ASSERT_EQ(ParseRequestXml(StatusDocument(ScannerState::Idle, {}), idle), "");
    EXPECT_EQ(All(idle, "State"), std::vector<std::string>{"Idle"});
    // No jobs means no JobInfo element at all, not an empty one.
    EXPECT_TRUE(All(idle, "JobInfo").empty());
}

TEST(EsclDocuments, DeviceUuidsAreStableAndJobUuidsFresh) {
    EXPECT_EQ(NameBasedUuid("usb:ZN0700:SN1"), NameBasedUuid("usb:ZN0700:SN1"));
    EXPECT_NE(NameBasedUuid("usb:ZN0700:SN1"), NameBasedUuid("usb:ZN0700:SN2"));
    // Index 14 is the first digit of the third group: 8 digits, a hyphen, 4 digits and a hyphen
    // come before it.
    EXPECT_EQ(NameBasedUuid("x")[14], '5');  // version 5
    EXPECT_NE(RandomUuid(), RandomUuid());
    // 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(RandomUuid().size(), 36u);
}

}  // namespace
}  // namespace s120airscan
