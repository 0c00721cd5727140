/*
 * Parses a request body into a pugixml tree and answers questions about the elements in it.
 * ParseRequestXml has to succeed first; the lookups then read names and xmlns declarations from
 * that tree. IsEsclElement compares the local name first and only then resolves the prefix to a
 * URI, climbing from the element towards the root.
 */
#include "escl_xml.h"

#include <string>

namespace s120airscan {

namespace {

std::string_view Prefix(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// load_buffer copies the body, so the tree does not depend on the caller's buffer. The encoding is
// fixed to UTF-8 instead of being detected.
std::string ParseRequestXml(std::string_view body, pugi::xml_document& document) {
    // parse_doctype keeps a declaration in the tree, so that it can be refused; pugixml never
    // reads external entities and knows only the predefined ones and character references.
    const unsigned options = (pugi::parse_default | pugi::parse_doctype) & ~pugi::parse_pi;
    const pugi::xml_parse_result result =
        document.load_buffer(body.data(), body.size(), options, pugi::encoding_utf8);
    if (!result) {
        return std::string("not well-formed XML (") + result.description() + " at byte " +
               std::to_string(result.offset) + ")";
    }
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_doctype)
            return "document type declarations are not accepted";
    }
    if (!document.document_element())
        return "the body holds no XML element";
    return "";
}

// The search starts at the element itself, so the nearest declaration wins over an outer one. For
// scan:ColorMode the attribute looked for is xmlns:scan; for a name without a prefix it is plain
// xmlns.
std::string NamespaceOf(const pugi::xml_node& element) {
    const std::string_view prefix = Prefix(element);
    const std::string attribute =
        prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element;
         node = node.parent()) {
        if (pugi::xml_attribute declared = node.attribute(attribute.c_str()))
            return declared.value();
    }
    return "";
}

std::string_view LocalName(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsEsclElement(const pugi::xml_node& element, std::string_view local) {
    if (element.type() != pugi::node_element || LocalName(element) != local)
        return false;
    const std::string uri = NamespaceOf(element);
    return uri == kEsclNamespace || uri == kPwgNamespace;
}

std::string TrimmedText(const pugi::xml_node& element) {
    std::string_view text = element.text().get();
    // The empty() test comes first because front() and back() are undefined on an empty view,
    // which is what a blank element ends as.
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

}  // namespace s120airscan
