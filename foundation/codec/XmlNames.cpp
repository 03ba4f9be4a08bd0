/*
 * Finds where a markup construct ends, what kind it is and how many records parsing it may build,
 * all from the raw text; two further helpers examine nodes that pugixml has already parsed. A scan
 * calls XmlMarkupEnd at a '<', then passes the span and kind it got to XmlMarkupNodes. No state is
 * kept between calls, so the caller tracks position and nesting depth.
 */
#include "foundation/codec/XmlNames.h"

#include <algorithm>
#include <pugixml.hpp>

namespace {

// Just after the '>' that ends the markup whose text starts at `from`,
// quoted values passed over and, with `brackets`, an internal subset in
// brackets too; npos when it has no end.
std::size_t MarkupEnd(std::string_view xml, std::size_t from, bool brackets)
{
    int depth = 0;
    char quote = 0;
    for (std::size_t i = from; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (brackets && c == '[') {
            ++depth;
        } else if (brackets && c == ']') {
            // An unmatched ']' takes the depth below zero, so the test for '>' accepts zero and
            // less.
            --depth;
        } else if (c == '>' && depth <= 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

} // namespace

bool XmlNameIs(const pugi::xml_node& node, std::string_view name)
{
    std::string_view actual = node.name();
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
    for (auto node : doc.children())
        roots += node.type() == pugi::node_element;
    return roots == 1;
}

std::size_t XmlMarkupEnd(std::string_view xml, std::size_t at, XmlMarkup& kind)
{
    const std::string_view rest = xml.substr(at);
    auto after = [&](std::string_view end, std::size_t from) {
        // Searching from behind the opener keeps its own characters from serving as the end: in
        // "<!-->" the "-->" at offset 2 is not taken.
        const std::size_t found = xml.find(end, at + from);
        return found == std::string_view::npos ? found : found + end.size();
    };
    kind = XmlMarkup::Other;
    if (rest.starts_with("<!--"))
        return after("-->", 4);
    if (rest.starts_with("<![CDATA["))
        return after("]]>", 9);
    if (rest.starts_with("<?"))
        return after("?>", 2);
    // Must come after the comment and CDATA tests, whose openers also begin with "<!" but which
    // end at marks of their own.
    if (rest.starts_with("<!"))
        return MarkupEnd(xml, at + 2, true);
    const std::size_t end = MarkupEnd(xml, at + 1, false);
    if (end == std::string_view::npos)
        return end;
    // `end` is one past the '>', so end - 2 is the character before it: for "<a/>" at 0, end is 4
    // and xml[2] is '/'.
    kind = rest.starts_with("</") ? XmlMarkup::EndTag
           : xml[end - 2] == '/'  ? XmlMarkup::EmptyTag
                                  : XmlMarkup::StartTag;
    return end;
}

std::size_t XmlMarkupNodes(std::string_view construct, XmlMarkup kind)
{
    if (kind == XmlMarkup::EndTag)
        return 0;
    // An instruction may be a declaration, whose attributes a reader may keep.
    if (kind == XmlMarkup::Other && !construct.starts_with("<?"))
        return 1;
    // <a b="x=y"> costs 3, one node and two '=', though it has one attribute.
    return 1 + static_cast<std::size_t>(std::count(construct.begin(), construct.end(), '='));
}

std::string_view XmlTagName(std::string_view xml, std::size_t at)
{
    const std::string_view rest = xml.substr(at + 1);
    return rest.substr(0, std::min(rest.find_first_of(" \t\r\n/>"), rest.size()));
}
