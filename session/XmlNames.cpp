/*
 * Compares element names and counts a document's root elements.
 */
#include "session/XmlNames.h"

#include <pugixml.hpp>

bool XmlNameIs(const pugi::xml_node& node, std::string_view name)
{
    std::string_view actual = node.name();
    // Equal lengths let one index serve both names below.
    if (actual.size() != name.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower(actual[i]) != lower(name[i]))
            return false;
    return true;
}

bool XmlHasOneRoot(const pugi::xml_document& doc)
{
    int roots = 0;
    // Comments and declarations at the top level are not counted; an empty document gives 0, hence
    // false.
    for (auto node : doc.children())
        roots += node.type() == pugi::node_element;
    return roots == 1;
}
