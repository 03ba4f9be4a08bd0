#include "session/AccessList.h"

#include "foundation/log/Log.h"
#include "session/XmlNames.h"

#include <algorithm>
#include <limits>
#include <pugixml.hpp>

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

// Appends what the document writes to a string of the caller's, without the
// copies of a stream.
class CAppendWriter final : public pugi::xml_writer
{
public:
    explicit CAppendWriter(std::string& out) : m_out(out) {}
    void write(const void* data, std::size_t size) override
    {
        m_out.append(static_cast<const char*>(data), size);
    }

private:
    std::string& m_out;
};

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

namespace {

// Walks a parsed document into `list`, whose forHost holds the head (and, when
// the Access elements are kept, the document as received).
std::optional<AccessList> ReadDocument(pugi::xml_document& doc, const pugi::xml_parse_result& parsed,
                                       bool keepAccessElements, AccessList list,
                                       const AccessEntrySink& onEntry)
{
    if (!parsed || !XmlHasOneRoot(doc)) {
        LOG_LINE("access list is not well-formed XML: %s at %td",
                 parsed ? "not one root element" : parsed.description(), parsed.offset);
        return std::nullopt;
    }
    auto root = doc.document_element();
    for (auto child = root.first_child(); child;) {
        auto next = child.next_sibling();
        if (child.type() == pugi::node_element) {
            if (XmlNameIs(child, "ReturnState")) {
                list.returnStates.push_back(XmlTextToInt(child.attribute("Value").value()));
            } else if (XmlNameIs(child, "Access")) {
                if (onEntry)
                    onEntry(ReadAccess(child));
                else
                    list.entries.push_back(ReadAccess(child));
                if (!keepAccessElements)
                    root.remove_child(child);
            }
        }
        child = next;
    }
    if (!keepAccessElements) {
        CAppendWriter out(list.forHost);
        doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    }
    return list;
}

// The head of forHost, with room for the document when it is kept as received.
AccessList StartList(std::string_view xml, bool keepAccessElements, std::string_view forHostHead)
{
    AccessList list;
    list.forHost.reserve(forHostHead.size() + (keepAccessElements ? xml.size() : 0));
    list.forHost.assign(forHostHead);
    if (keepAccessElements)
        list.forHost.append(xml);
    return list;
}

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration;

} // namespace

std::optional<AccessList> ParseAccessList(std::string_view xml, bool keepAccessElements,
                                          std::string_view forHostHead, const AccessEntrySink& onEntry)
{
    pugi::xml_document doc;
    auto parsed = doc.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8);
    return ReadDocument(doc, parsed, keepAccessElements, StartList(xml, keepAccessElements, forHostHead),
                        onEntry);
}

std::optional<AccessList> ParseAccessListInPlace(std::span<char> xml, bool keepAccessElements,
                                                 std::string_view forHostHead, const AccessEntrySink& onEntry)
{
    // The document as received is copied before the reader cuts it up.
    AccessList list = StartList(std::string_view(xml.data(), xml.size()), keepAccessElements, forHostHead);
    pugi::xml_document doc;
    auto parsed = doc.load_buffer_inplace(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8);
    return ReadDocument(doc, parsed, keepAccessElements, std::move(list), onEntry);
}
