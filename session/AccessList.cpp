#include "session/AccessList.h"

#include "foundation/log/Log.h"
#include "session/XmlNames.h"

#include <algorithm>
#include <limits>
#include <pugixml.hpp>
#include <sstream>

namespace {

// The comma-separated items of an attribute, empty items kept; an empty text has none.
std::vector<std::string> SplitList(std::string_view text)
{
    std::vector<std::string> items;
    if (text.empty())
        return items;
    for (;;) {
        auto comma = text.find(',');
        items.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return items;
        text.remove_prefix(comma + 1);
    }
}

AccessEntry ReadAccess(const pugi::xml_node& node)
{
    AccessEntry entry;
    entry.serviceId = XmlTextToInt(node.attribute("ID").value());
    for (const auto& item : SplitList(node.attribute("Value").value()))
        entry.groups.push_back(XmlTextToInt(item));
    auto names = SplitList(node.attribute("Name").value());
    if (names.size() == entry.groups.size())
        entry.names = std::move(names);
    return entry;
}

} // namespace

std::int32_t XmlTextToInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), limit);
    if (negative)
        return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min(value, limit - 1));
}

std::optional<AccessList> ParseAccessList(std::string_view xml, bool keepAccessElements)
{
    pugi::xml_document doc;
    auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration,
                                  pugi::encoding_utf8);
    if (!parsed || !XmlHasOneRoot(doc)) {
        LOG_LINE("access list is not well-formed XML: %s at %td",
                 parsed ? "not one root element" : parsed.description(), parsed.offset);
        return std::nullopt;
    }
    AccessList list;
    auto root = doc.document_element();
    for (auto child = root.first_child(); child;) {
        auto next = child.next_sibling();
        if (child.type() == pugi::node_element) {
            if (XmlNameIs(child, "ReturnState")) {
                list.returnStates.push_back(XmlTextToInt(child.attribute("Value").value()));
            } else if (XmlNameIs(child, "Access")) {
                list.entries.push_back(ReadAccess(child));
                if (!keepAccessElements)
                    root.remove_child(child);
            }
        }
        child = next;
    }
    if (keepAccessElements) {
        list.forHost.assign(xml);
    } else {
        std::ostringstream out;
        doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        list.forHost = out.str();
    }
    return list;
}
