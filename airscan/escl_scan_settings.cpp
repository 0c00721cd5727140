/*
 * Reads a client's ScanSettings document into an EsclScanSettings record. ParseScanSettings checks
 * the size, the XML and the root element in that order, then walks the children, with Number, Word
 * and Boolean turning text into values. Only the form of each value is judged here; whether the
 * scanner can do what is asked is left to DecideJob. Any problem leaves through Malformed as a
 * RequestRefusal, so a caller never sees a half-filled record.
 */
#include "escl_scan_settings.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "escl_xml.h"
#include "request_refusal.h"

namespace s120airscan {

namespace {

// Being noreturn, it lets the callers go on as if the check had passed, and lets Boolean end
// without a return value.
[[noreturn]] void Malformed(const std::string& reason) {
    throw RequestRefusal(kHttpBadRequest, reason);
}

// A whole number in decimal; eSCL's numbers are non-negative, but a sign is read so that a
// negative value gets its own reason.
long Number(const pugi::xml_node& element) {
    const std::string text = TrimmedText(element);
    const std::string name(LocalName(element));
    if (text.empty())
        Malformed(name + " is empty");
    // The limit counts characters, a sign included.
    if (text.size() > 12)
        Malformed(name + " is out of range");
    // A sign is taken only in first place: "-5" passes here and is refused below as negative,
    // while "1.5", "12px" and "1-2" are refused at once.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!(c >= '0' && c <= '9') && !(i == 0 && (c == '-' || c == '+')))
            Malformed(name + " is not a whole number: '" + text.substr(0, 32) + "'");
    }
    // strtol sets errno on overflow but never clears it, so an older error would otherwise be
    // taken for one of its own.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Catches a sign with no digits, which passes the loop above, and values too large for a long.
    if (errno != 0 || end == text.c_str() || *end != '\0')
        Malformed(name + " is not a whole number");
    if (value < 0)
        Malformed(name + " is negative");
    return value;
}

std::string Word(const pugi::xml_node& element) {
    std::string text = TrimmedText(element);
    if (text.empty())
        Malformed(std::string(LocalName(element)) + " is empty");
    if (text.size() > 128)
        Malformed(std::string(LocalName(element)) + " is too long");
    return text;
}

// The comparison is exact: "True" or "yes" is refused, not read as false.
bool Boolean(const pugi::xml_node& element) {
    const std::string text = TrimmedText(element);
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    Malformed(std::string(LocalName(element)) + " is not true or false");
}

EsclRegion ParseRegion(const pugi::xml_node& region) {
    EsclRegion result;
    // Unknown children are passed over, and if an element is repeated the last one counts. An
    // element that is absent leaves the field at its default.
    for (pugi::xml_node child : region.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (IsEsclElement(child, "ContentRegionUnits"))
            result.units = Word(child);
        else if (IsEsclElement(child, "XOffset"))
            result.xOffset = Number(child);
        else if (IsEsclElement(child, "YOffset"))
            result.yOffset = Number(child);
        else if (IsEsclElement(child, "Width"))
            result.width = Number(child);
        else if (IsEsclElement(child, "Height"))
            result.height = Number(child);
    }
    return result;
}

}  // namespace

EsclScanSettings ParseScanSettings(std::string_view body) {
    // Comes before parsing, so an oversized body costs no more than this comparison.
    if (body.size() > kMaxScanSettingsBytes)
        Malformed("the ScanSettings document is too long");
    pugi::xml_document document;
    if (std::string problem = ParseRequestXml(body, document); !problem.empty())
        Malformed(problem);
    const pugi::xml_node root = document.document_element();
    if (!IsEsclElement(root, "ScanSettings"))
        Malformed("the document is not eSCL ScanSettings");

    EsclScanSettings settings;
    // Kept apart until the loop is done, so that the result does not depend on which of the two
    // comes first in the document.
    std::optional<std::string> format, formatExt;
    for (pugi::xml_node child : root.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (IsEsclElement(child, "Intent")) {
            settings.intent = Word(child);
        } else if (IsEsclElement(child, "InputSource")) {
            settings.inputSource = Word(child);
        } else if (IsEsclElement(child, "ColorMode")) {
            settings.colorMode = Word(child);
        } else if (IsEsclElement(child, "DocumentFormat")) {
            format = Word(child);
        } else if (IsEsclElement(child, "DocumentFormatExt")) {
            formatExt = Word(child);
        } else if (IsEsclElement(child, "XResolution")) {
            settings.xResolution = Number(child);
        } else if (IsEsclElement(child, "YResolution")) {
            settings.yResolution = Number(child);
        } else if (IsEsclElement(child, "Brightness")) {
            settings.brightness = Number(child);
        } else if (IsEsclElement(child, "Contrast")) {
            settings.contrast = Number(child);
        } else if (IsEsclElement(child, "Threshold")) {
            settings.threshold = Number(child);
        } else if (IsEsclElement(child, "Duplex")) {
            settings.duplex = Boolean(child);
        } else if (IsEsclElement(child, "ScanRegions")) {
            for (pugi::xml_node region : child.children()) {
                if (!IsEsclElement(region, "ScanRegion"))
                    continue;
                // Every region is counted but only the first is read. With three regions the count
                // is 3 and the region is the first one's; mistakes inside the other two go
                // unnoticed here.
                if (++settings.regionCount == 1)
                    settings.region = ParseRegion(region);
            }
        }
        // Anything else (Version, ColorSpace, CompressionFactor, BlankPageDetection, …) asks
        // for nothing this scanner does differently, and is left alone.
    }
    // The Ext element wins: "application/pdf" with an Ext of "image/jpeg" gives "image/jpeg". With
    // neither present the format stays unset.
    settings.documentFormat = formatExt ? formatExt : format;
    return settings;
}

}  // namespace s120airscan
