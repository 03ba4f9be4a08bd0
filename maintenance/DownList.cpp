/*
 * Turns the download server's list into a DownList in one pass over the markup, then derives the
 * recent days from the dates it collected. ParseDownList hands each KIND to ParseKind, which hands
 * each TYPE to ParseType, while ONEMONTH goes to ParseDates. A KIND or TYPE is gathered in a local
 * map and stored in its parent at the end, under a name that passed CheckText. A rejected name
 * costs its own branch only; an unreadable body, a wrong root, an empty KIND or too few dates make
 * the result false.
 */
#include "maintenance/DownList.h"

#include "foundation/codec/MarkupReader.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "maintenance/UpgradeTarget.h"

#include <algorithm>
#include <pugixml.hpp>

namespace {

constexpr std::size_t kMaxListText = 64;

// The download server's list, as long as its download may be (4 MiB; the
// list's own encoding declaration read as the library reads it).
const MarkupRoad kDownListRoad{
    .name = "download list", .bound = {kMaxDownListBytes, kMarkupNodes}, .encoding = pugi::encoding_auto};
constexpr int kRecentDays = 3;

// The children of a node can include text nodes, so the type is tested as well as the name.
bool Is(const pugi::xml_node& node, std::string_view name)
{
    return node.type() == pugi::node_element && SameNameNoCase(node.name(), name);
}

// The first match wins. A missing attribute reads as empty text, which CheckText then rejects for
// a date kind but which is stored as it is for the end of a range.
std::string AttributeOf(const pugi::xml_node& node, std::string_view name)
{
    for (const auto& attribute : node.attributes())
        if (SameNameNoCase(attribute.name(), name))
            return attribute.value();
    return {};
}

// The text of the node's first child element called `name`.
std::string ChildText(const pugi::xml_node& node, std::string_view name)
{
    for (const auto& child : node.children())
        if (Is(child, name))
            return child.text().get();
    return {};
}

bool CheckText(const std::string& text, const char* what)
{
    if (IsSafeListText(text))
        return true;
    LOG_LINE("downlist.xml: %s \"%s\" is skipped: only letters, digits and \"-\" may stand there", what,
             LogHead(text, 64).c_str());
    return false;
}

void ParseType(const pugi::xml_node& typeNode,
               std::map<std::string, std::map<std::string, DownListRange>>& types)
{
    const std::string type = ChildText(typeNode, "Type");
    if (!CheckText(type, "a type"))
        return;
    std::map<std::string, DownListRange> dates;
    for (const auto& date : typeNode.children()) {
        if (!Is(date, "Date"))
            continue;
        const std::string kind = AttributeOf(date, "Datetype");
        if (!CheckText(kind, "a date kind"))
            continue;
        // The two ends are kept unchecked: the queue only compares them with items and builds no
        // URL from them. A repeated date kind replaces the earlier one.
        dates[kind] = DownListRange{AttributeOf(date, "Starttime"), AttributeOf(date, "Endtime")};
    }
    // Assigned whole, so a second TYPE of the same name replaces the first one's date kinds
    // instead of adding to them.
    types[type] = std::move(dates);
}

// False for a KIND without child elements, which ends the parse.
bool ParseKind(const pugi::xml_node& kindNode, DownListTree& tree)
{
    if (!kindNode.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; }))
        return false;
    const std::string kind = ChildText(kindNode, "Kind");
    // A bad name skips this KIND but returns true, so the KINDs after it are still read.
    if (!CheckText(kind, "a kind"))
        return true;
    std::map<std::string, std::map<std::string, DownListRange>> types;
    for (const auto& child : kindNode.children())
        if (Is(child, "TYPE"))
            ParseType(child, types);
    tree[kind] = std::move(types);
    return true;
}

// Cuts at commas and trims each piece: "2024-01-02, ,2024-01-03" gives two dates, and the blank
// piece is dropped without a log line.
void ParseDates(const pugi::xml_node& node, std::vector<std::string>& dates)
{
    const std::string_view text = node.text().get();
    std::size_t at = 0;
    while (at <= text.size()) {
        // For the last piece find gives npos, which min turns into the text's end; `at` then
        // becomes size + 1 and ends the loop.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        std::string date(text.substr(at, comma - at));
        // In a piece of blanks nothing is found, and erasing npos characters empties it; the next
        // line then erases from npos + 1, which is 0 and valid on an empty string.
        date.erase(0, date.find_first_not_of(" \t\r\n"));
        date.erase(date.find_last_not_of(" \t\r\n") + 1);
        if (!date.empty() && CheckText(date, "a date"))
            dates.push_back(std::move(date));
        at = comma + 1;
    }
}

} // namespace

bool IsSafeListText(std::string_view text)
{
    return !text.empty() && text.size() <= kMaxListText && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

bool ParseDownList(std::string_view body, DownList& list)
{
    pugi::xml_document doc;
    if (const MarkupRead read = ReadMarkup(doc, body, kDownListRoad); !read) {
        if (read.status == MarkupReadStatus::NotWellFormed)
            LOG_LINE("downlist.xml does not parse: %s at %zu", read.fault, read.faultAt);
        return false;
    }
    const pugi::xml_node root = doc.document_element();
    if (!Is(root, "Settings")) {
        LOG_LINE("downlist.xml has the root \"%.64s\", not Settings", root.name());
        return false;
    }
    bool valid = true;
    for (const auto& child : root.children()) {
        if (Is(child, "KIND")) {
            if (!ParseKind(child, list.tree)) {
                LOG_LINE("downlist.xml: a KIND without elements ends the list");
                valid = false;
                break;
            }
        } else if (Is(child, "ONEMONTH")) {
            ParseDates(child, list.allDates);
        }
    }
    // PickRecentDays stands first so that it also runs after an empty KIND cut the parse short;
    // with `valid` in front, && would skip it.
    return PickRecentDays(list) && valid;
}

// Dates are compared as text, which is date order as long as they share one form such as
// 2024-01-05. The days are appended, so recentDays has to be empty before the call.
bool PickRecentDays(DownList& list)
{
    std::vector<std::string> copy = list.allDates;
    for (int i = 0; i < kRecentDays; ++i) {
        if (copy.empty())
            return false;
        const std::string latest = *std::max_element(copy.begin(), copy.end());
        // Removes every copy of the date, so that duplicates count once: 05, 05, 04, 03 gives 05,
        // 04, 03.
        std::erase(copy, latest);
        list.recentDays.push_back(latest);
    }
    return true;
}
