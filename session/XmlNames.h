// Helpers shared by the readers of the servers' XML documents.
#pragma once

#include <string_view>

namespace pugi {
class xml_node;
class xml_document;
} // namespace pugi

// True when the element's name equals `name`, compared without regard to (ASCII) case.
bool XmlNameIs(const pugi::xml_node& node, std::string_view name);

// Well-formed means one root element (the parser itself takes fragments).
bool XmlHasOneRoot(const pugi::xml_document& doc);
