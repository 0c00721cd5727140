// The XML side of eSCL: its two namespaces, a parser that takes a request body only as plain
// XML (no document type declaration, so no entity of the sender's can be defined, let alone
// expanded), and element lookups by namespace and local name, whatever prefixes the sender chose.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace s120airscan {

inline constexpr char kEsclNamespace[] = "http://schemas.hp.com/imaging/escl/2011/05/03";
inline constexpr char kPwgNamespace[] = "http://www.pwg.org/schemas/2010/12/sm";
// The eSCL version the server's documents declare.
inline constexpr char kEsclVersion[] = "2.63";

// Parses `body` into `document`. An empty reason means success; otherwise it says what is
// wrong ("not well-formed XML at offset 12", "document type declarations are not accepted").
std::string ParseRequestXml(std::string_view body, pugi::xml_document& document);

// The namespace URI of an element's name, from the xmlns declarations on it and its ancestors;
// empty when the name's prefix is declared nowhere.
std::string NamespaceOf(const pugi::xml_node& element);
// The element's name without its prefix.
std::string_view LocalName(const pugi::xml_node& element);
// Whether the element is `local` in the eSCL or the PWG namespace. Clients do not agree on
// which of the two some elements belong to, so either is taken.
bool IsEsclElement(const pugi::xml_node& element, std::string_view local);

// The text of an element, with the surrounding white space removed.
std::string TrimmedText(const pugi::xml_node& element);

}  // namespace s120airscan
