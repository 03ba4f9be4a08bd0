/*
 * Parses XML held in memory, writes documents back as text, and offers small helpers for numbers,
 * names, log lines and text filling. LoadXmlText and FindXmlFault share ParseXmlText, so a text is
 * judged by the same bounds and the same base options on both ways. The parse options and the save
 * path belong together: nodes the parser drops cannot be written again by SaveXmlText. No state is
 * kept between calls.
 */
#include "settings/XmlText.h"

#include "foundation/codec/MarkupReader.h"
#include "foundation/log/LogHead.h"
#include "settings/CFuncs.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
constexpr std::size_t kExcerptBytes = 256;
// What the XML library takes per node and per attribute (its node and
// attribute records on a 64-bit system, rounded up), and per page of them
// (the page's header, the allocator's and the end a record did not fit).
constexpr std::size_t kNodeBytes = 64;
constexpr std::size_t kAttributeBytes = 48;
constexpr std::size_t kPageBytes = 32 * 1024;
constexpr std::size_t kPerPageBytes = 256;

} // namespace

// strtoll stops at the first character that is no digit, so "12abc" reads 12, and a null pointer
// reads 0.
std::int32_t ReadDecimal(const char* text)
{
    if (!text)
        return 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (end == text)
        return 0;
    // strtoll itself stops at the limits of long long, so even a number too long for 64 bits
    // arrives here with the right sign and is clamped.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<std::int32_t>(value);
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CFuncs::ToUpper(a) == CFuncs::ToUpper(b);
}

namespace {

MarkupRead ParseXmlText(pugi::xml_document& doc, std::string_view text, XmlTextRoad road, bool keepLayout)
{
    MarkupRoad markup;
    switch (road) {
    case XmlTextRoad::File:
        markup = {.name = "settings text", .bound = {kXmlTextBytes, kXmlFileNodes}};
        break;
    case XmlTextRoad::ServerList:
        markup = {.name = "server list", .bound = {kXmlTextBytes, kXmlFileNodes}};
        break;
    case XmlTextRoad::PeerAnswer:
        markup = {.name = "peer's answer", .bound = {kXmlTextBytes, kMarkupNodes}};
        break;
    }
    // parse_default leaves out declarations, comments and processing instructions; without these
    // flags a load followed by a save would lose them.
    markup.options = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi;
    if (keepLayout)
        markup.options |= pugi::parse_ws_pcdata;
    return ReadMarkup(doc, text, markup);
}

} // namespace

bool LoadXmlText(pugi::xml_document& doc, std::string_view text, XmlTextRoad road, std::string* error,
                 bool keepLayout)
{
    const MarkupRead read = ParseXmlText(doc, text, road, keepLayout);
    if (read)
        return true;
    if (error)
        *error = "offset " + std::to_string(read.faultAt) + ": " + read.fault;
    return false;
}

std::size_t XmlDocumentBytesAtMost(std::string_view text)
{
    // Every node starts at a "<", but for a run of text, which ends at one
    // (or at the end); every attribute has its "=".
    const auto opens = static_cast<std::size_t>(std::count(text.begin(), text.end(), '<'));
    const auto equals = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
    // Closing tags and "=" within text are counted too, so the estimate errs upwards. Example: the
    // 14 bytes <a b="1">x</a> have 2 opens and 1 equals, giving 6 * 64 + 48 = 432 for records and
    // 14 + 1 + 432 + 2 * 256 + 32768 = 33727 in all.
    const std::size_t records = (2 * opens + 2) * kNodeBytes + equals * kAttributeBytes;
    return text.size() + 1 + records + (records / kPageBytes + 2) * kPerPageBytes + kPageBytes;
}

bool FindXmlFault(std::string_view text, XmlTextRoad road, XmlFault& fault)
{
    pugi::xml_document doc;
    const MarkupRead read = ParseXmlText(doc, text, road, false);
    if (read)
        return false;
    const std::size_t offset = read.faultAt;
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    const auto lineStart = before.rfind('\n');
    fault.line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    fault.column = 1 + static_cast<int>(lineStart == std::string_view::npos ? before.size()
                                                                            : before.size() - lineStart - 1);
    fault.what = MarkupFaultReason(read);
    return true;
}

std::string SaveXmlText(const pugi::xml_document& doc, bool keepLayout)
{
    std::ostringstream out;
    bool declared = false;
    // The first declaration is printed apart from the body, raw, so that exactly one CR LF follows
    // it; the second loop skips declarations, so further ones are dropped.
    for (auto node = doc.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_declaration && !declared) {
            node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
            declared = true;
        }
    }
    std::string text = declared ? out.str() : std::string(kDeclaration);
    text += "\r\n";
    std::ostringstream body;
    for (auto node = doc.first_child(); node; node = node.next_sibling())
        if (node.type() != pugi::node_declaration)
            node.print(body, "\t", keepLayout ? pugi::format_raw : pugi::format_indent, pugi::encoding_utf8);
    return text + body.str();
}

// Comments and text between the elements are passed over. Without a match the result is a null
// node, which tests false.
pugi::xml_node ChildNoCase(const pugi::xml_node& parent, std::string_view name)
{
    for (auto child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && SameName(child.name(), name))
            return child;
    return {};
}

std::string LogExcerpt(std::string_view text)
{
    std::string excerpt = LogHead(text, kExcerptBytes);
    // A text of exactly 256 bytes gets no length; one of 300 ends in "(300 bytes)".
    if (text.size() > kExcerptBytes)
        excerpt += "(" + std::to_string(text.size()) + " bytes)";
    return excerpt;
}

std::string FillNumber(std::string_view text, std::int64_t value)
{
    return FillNumber(text, std::to_string(value));
}

std::string FillNumber(std::string_view text, std::string_view number)
{
    auto at = text.find("%d");
    if (at == std::string_view::npos)
        return std::string(text);
    // The inserted number is not searched again, and later marks stay: "%d of %d" filled with 3
    // gives "3 of %d", ready for a second call.
    return std::string(text.substr(0, at)) + std::string(number) + std::string(text.substr(at + 2));
}
