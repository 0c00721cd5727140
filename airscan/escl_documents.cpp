/*
 * Builds the three XML replies of the eSCL server as strings. Each builder makes a document of its
 * own, lets Root add the declaration and the root element, appends children with the Add helpers
 * in the order they are to appear, and has Text write it all out. Nothing is kept between calls,
 * so a reply depends only on the arguments and the constants.
 */
#include "escl_documents.h"

#include <pugixml.hpp>

#include <sstream>

#include "escl_xml.h"
#include "job_request.h"

namespace s120airscan {

namespace {

// Both prefixes are declared on the root, so the elements below can use scan: and pwg: without
// declaring them again. The node returned is only a handle into the document, which must outlive
// it.
pugi::xml_node Root(pugi::xml_document& document, const char* name) {
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document.append_child(name);
    root.append_attribute("xmlns:scan") = kEsclNamespace;
    root.append_attribute("xmlns:pwg") = kPwgNamespace;
    return root;
}

// Returns the new element, so calls can be nested: the inner call makes the parent, the outer one
// its child.
pugi::xml_node Add(pugi::xml_node parent, const char* name) {
    return parent.append_child(name);
}

void Add(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).text() = text.c_str();
}

void Add(pugi::xml_node parent, const char* name, long value) {
    parent.append_child(name).text() = std::to_string(value).c_str();
}

// The declaration added by Root is the one written; pugixml adds its own only when the document
// has none.
std::string Text(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

// The step is fixed at 1, so every whole number from min to max is offered to the client.
void AddRange(pugi::xml_node parent, const char* name, int min, int max, int normal) {
    pugi::xml_node range = Add(parent, name);
    Add(range, "scan:Min", min);
    Add(range, "scan:Max", max);
    Add(range, "scan:Normal", normal);
    Add(range, "scan:Step", 1);
}

}  // namespace

const char* StateName(ScannerState state) {
    switch (state) {
        case ScannerState::Idle:
            return "Idle";
        case ScannerState::Processing:
            return "Processing";
        case ScannerState::Testing:
            return "Testing";
        case ScannerState::Stopped:
            return "Stopped";
    }
    // Reached only by a value outside the enumeration. It is reported as a stopped scanner rather
    // than an idle one, so that a client does not take it for ready.
    return "Stopped";
}

const char* JobStateName(JobState state) {
    switch (state) {
        case JobState::Pending:
            return "Pending";
        case JobState::Processing:
            return "Processing";
        case JobState::Completed:
            return "Completed";
        case JobState::Canceled:
            return "Canceled";
        case JobState::Aborted:
            return "Aborted";
    }
    // As in StateName, a value outside the enumeration gets the name of a failure, not of a
    // success.
    return "Aborted";
}

std::string CapabilitiesDocument(const ScannerDescription& scanner, const ServerAddress& address) {
    pugi::xml_document document;
    pugi::xml_node root = Root(document, "scan:ScannerCapabilities");
    Add(root, "pwg:Version", std::string(kEsclVersion));
    Add(root, "pwg:MakeAndModel", scanner.makeAndModel);
    // Left out altogether when unknown, so that a client does not see an empty serial number.
    if (!scanner.serialNumber.empty())
        Add(root, "pwg:SerialNumber", scanner.serialNumber);
    Add(root, "scan:UUID", scanner.uuid);
    Add(root, "scan:AdminURI", address.base + "/");

    // The flatbed is the only input source described; no feeder is offered.
    pugi::xml_node caps = Add(Add(root, "scan:Platen"), "scan:PlatenInputCaps");
    Add(caps, "scan:MinWidth", kMinRegion);
    Add(caps, "scan:MaxWidth", scanner.bedWidth);
    Add(caps, "scan:MinHeight", kMinRegion);
    Add(caps, "scan:MaxHeight", scanner.bedLength);
    // Matches ParseScanSettings, which reads the first region of a request and only counts the
    // others.
    Add(caps, "scan:MaxScanRegions", 1);
    // One profile holds all modes, formats and resolutions, so each colour mode is offered with
    // each format and each resolution.
    pugi::xml_node profile = Add(Add(caps, "scan:SettingProfiles"), "scan:SettingProfile");
    pugi::xml_node modes = Add(profile, "scan:ColorModes");
    Add(modes, "scan:ColorMode", std::string("BlackAndWhite1"));
    Add(modes, "scan:ColorMode", std::string("Grayscale8"));
    Add(modes, "scan:ColorMode", std::string("RGB24"));
    if (scanner.sixteenBit) {
        Add(modes, "scan:ColorMode", std::string("Grayscale16"));
        Add(modes, "scan:ColorMode", std::string("RGB48"));
    }
    pugi::xml_node formats = Add(profile, "scan:DocumentFormats");
    // The same types are listed under both element names, since a client may look at either one;
    // ParseScanSettings likewise accepts both in a request.
    for (const std::string& type : scanner.mediaTypes)
        Add(formats, "pwg:DocumentFormat", type);
    for (const std::string& type : scanner.mediaTypes)
        Add(formats, "scan:DocumentFormatExt", type);
    pugi::xml_node discrete =
        Add(Add(profile, "scan:SupportedResolutions"), "scan:DiscreteResolutions");
    // Each value stands for both directions: 300 becomes the pair 300 by 300. Pairs with different
    // values, such as 300 by 600, are never listed.
    for (int dpi : scanner.resolutions) {
        pugi::xml_node resolution = Add(discrete, "scan:DiscreteResolution");
        Add(resolution, "scan:XResolution", dpi);
        Add(resolution, "scan:YResolution", dpi);
    }
    Add(Add(profile, "scan:ColorSpaces"), "scan:ColorSpace", std::string("RGB"));
    pugi::xml_node intents = Add(caps, "scan:SupportedIntents");
    for (const char* intent : {"Document", "TextAndGraphic", "Photo", "Preview"})
        Add(intents, "scan:Intent", std::string(intent));
    Add(caps, "scan:MaxOpticalXResolution", scanner.opticalResolution);
    Add(caps, "scan:MaxOpticalYResolution", scanner.opticalResolution);

    AddRange(root, "scan:BrightnessSupport", kBrightnessMin, kBrightnessMax, kBrightnessNormal);
    AddRange(root, "scan:ContrastSupport", kContrastMin, kContrastMax, kContrastNormal);
    AddRange(root, "scan:ThresholdSupport", kThresholdMin, kThresholdMax, kThresholdNormal);
    return Text(document);
}

std::string StatusDocument(ScannerState state, const std::vector<JobSnapshot>& jobs) {
    pugi::xml_document document;
    pugi::xml_node root = Root(document, "scan:ScannerStatus");
    Add(root, "pwg:Version", std::string(kEsclVersion));
    Add(root, "pwg:State", std::string(StateName(state)));
    // With no jobs the list element is left out rather than sent empty.
    if (!jobs.empty()) {
        pugi::xml_node list = Add(root, "scan:Jobs");
        for (const JobSnapshot& job : jobs) {
            pugi::xml_node info = Add(list, "scan:JobInfo");
            // The URI goes out as the snapshot has it, a path without scheme and host, unlike the
            // absolute Location that answers a new job.
            Add(info, "pwg:JobUri", job.uri);
            Add(info, "pwg:JobUuid", job.uuid);
            Add(info, "scan:Age", job.ageSeconds);
            Add(info, "pwg:ImagesCompleted", job.imagesCompleted);
            Add(info, "pwg:ImagesToTransfer", job.imagesToTransfer);
            Add(info, "pwg:JobState", std::string(JobStateName(job.state)));
            Add(Add(info, "pwg:JobStateReasons"), "pwg:JobStateReason", job.reason);
        }
    }
    return Text(document);
}

// Size and bytes per line come from the page format handed in, not from the region the client
// asked for, so the caller must pass the format of this job's page.
std::string ImageInfoDocument(const JobSnapshot& job, const s120client::PageFormat& page) {
    pugi::xml_document document;
    pugi::xml_node root = Root(document, "scan:ScanImageInfo");
    Add(root, "pwg:JobUri", job.uri);
    Add(root, "pwg:JobUuid", job.uuid);
    Add(root, "scan:ActualWidth", static_cast<long>(page.width));
    Add(root, "scan:ActualHeight", static_cast<long>(page.height));
    Add(root, "scan:ActualBytesPerLine", static_cast<long>(page.BytesPerLine()));
    return Text(document);
}

}  // namespace s120airscan
