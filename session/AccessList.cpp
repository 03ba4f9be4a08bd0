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

// The most bytes of the root's content read as one piece: what the reader
// builds for a piece is a few times its size, whatever the list's length.
constexpr std::size_t kPieceBytes = 256 << 10;

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration;

// Where a document's parts lie, found by a scan that follows only the nesting
// of its markup: the root element's start and end tags, and the pieces its
// content is read in, each ending after one of the root's children.
struct DocumentOutline
{
    std::size_t rootOpenEnd = 0;    // just after the root's start tag
    std::size_t rootCloseBegin = 0; // at the root's end tag (rootOpenEnd for "<r/>")
    std::size_t rootCloseEnd = 0;   // just after it
    std::vector<std::size_t> pieceEnds;
    std::string fault; // why the markup does not nest; empty when it does
    std::size_t faultAt = 0;
};

DocumentOutline Outline(std::string_view xml)
{
    DocumentOutline outline;
    auto fail = [&outline](const char* fault, std::size_t at) {
        outline.fault = fault;
        outline.faultAt = at;
        return outline;
    };
    int depth = 0;
    bool rooted = false;
    std::size_t pieceBegin = 0;
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at)) {
        XmlMarkup kind = XmlMarkup::Other;
        const std::size_t end = XmlMarkupEnd(xml, at, kind);
        if (end == std::string_view::npos)
            return fail("markup without its end", at);
        if (kind == XmlMarkup::EndTag) {
            if (--depth < 0)
                return fail("an end tag without its start", at);
            if (depth == 0) {
                outline.rootCloseBegin = at;
                outline.rootCloseEnd = end;
            }
        } else if (kind != XmlMarkup::Other && depth == 0) {
            if (rooted)
                return fail("not one root element", at);
            rooted = true;
            outline.rootOpenEnd = pieceBegin = end;
            if (kind == XmlMarkup::EmptyTag)
                outline.rootCloseBegin = outline.rootCloseEnd = end;
            else
                depth = 1;
            at = end;
            continue;
        } else if (kind == XmlMarkup::StartTag) {
            ++depth;
        }
        if (depth == 1 && end - pieceBegin >= kPieceBytes)
            outline.pieceEnds.push_back(pieceBegin = end);
        at = end;
    }
    if (!rooted)
        return fail("no root element", 0);
    if (depth != 0)
        return fail("an element without its end", xml.size());
    if (outline.pieceEnds.empty() || outline.pieceEnds.back() != outline.rootCloseBegin)
        outline.pieceEnds.push_back(outline.rootCloseBegin);
    return outline;
}

void LogNotWellFormed(const char* fault, std::size_t at)
{
    LOG_LINE("access list is not well-formed XML: %s at %zu", fault, at);
}

// Appends the nodes of a piece to forHost (the Access elements left out).
class CPieceWriter final : public pugi::xml_writer
{
public:
    explicit CPieceWriter(std::string& out) : m_out(out) {}
    void write(const void* data, std::size_t size) override
    {
        m_out.append(static_cast<const char*>(data), size);
    }

private:
    std::string& m_out;
};

// The document's frame for the host: what it writes before the root's
// children and after them, and what it writes for a root left without any.
struct HostFrameText
{
    std::string before, after, empty;
};

// The root with what stands around it, read without its content: its parse
// tells whether root, declaration and end tag are well-formed, and its text
// as written frames the children written piece by piece.
std::optional<HostFrameText> ReadFrame(std::string_view xml, const DocumentOutline& outline)
{
    static constexpr std::string_view kMark = "<tp-child/>";
    std::string frame;
    frame.reserve(outline.rootOpenEnd + kMark.size() + (xml.size() - outline.rootCloseBegin));
    frame.append(xml.substr(0, outline.rootOpenEnd));
    const bool empty = outline.rootCloseBegin == outline.rootOpenEnd;
    if (!empty)
        frame.append(kMark);
    frame.append(xml.substr(outline.rootCloseBegin));
    pugi::xml_document doc;
    const auto parsed =
        doc.load_buffer_inplace(frame.data(), frame.size(), kParseOptions, pugi::encoding_utf8);
    if (!parsed || !XmlHasOneRoot(doc)) {
        LogNotWellFormed(parsed ? "not one root element" : parsed.description(),
                         static_cast<std::size_t>(parsed.offset));
        return std::nullopt;
    }
    HostFrameText text;
    auto write = [&doc](std::string& out) {
        CPieceWriter writer(out);
        doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    };
    if (!empty) {
        std::string whole;
        write(whole);
        const std::size_t mark = whole.find(kMark);
        if (mark == std::string::npos)
            return std::nullopt;
        text.before = whole.substr(0, mark);
        text.after = whole.substr(mark + kMark.size());
        auto root = doc.document_element();
        root.remove_child(root.first_child());
    }
    write(text.empty);
    return text;
}

// The document's bytes; `writable` when they may be read in place (cut up).
struct DocumentBytes
{
    std::string_view text;
    char* writable = nullptr;
};

// Reads the piece [begin, end) of the root's content: the states and entries
// into `list`, the other nodes written to forHost unless the document goes as
// received. False when it is not well-formed.
bool ReadPiece(const DocumentBytes& xml, std::size_t begin, std::size_t end, bool keepAccessElements,
               AccessList& list, const AccessEntrySink& onEntry)
{
    pugi::xml_document doc;
    constexpr unsigned kPieceOptions = kParseOptions | pugi::parse_fragment;
    const std::size_t size = end - begin;
    const auto parsed =
        xml.writable ? doc.load_buffer_inplace(xml.writable + begin, size, kPieceOptions, pugi::encoding_utf8)
                     : doc.load_buffer(xml.text.data() + begin, size, kPieceOptions, pugi::encoding_utf8);
    if (!parsed) {
        LogNotWellFormed(parsed.description(), begin + static_cast<std::size_t>(parsed.offset));
        return false;
    }
    CPieceWriter writer(list.forHost);
    for (auto child : doc.children()) {
        const bool element = child.type() == pugi::node_element;
        if (element && XmlNameIs(child, "ReturnState")) {
            list.returnStates.push_back(XmlTextToInt(child.attribute("Value").value()));
        } else if (element && XmlNameIs(child, "Access")) {
            if (onEntry)
                onEntry(ReadAccess(child));
            else
                list.entries.push_back(ReadAccess(child));
            continue;
        }
        if (!keepAccessElements)
            child.print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    }
    return true;
}

// Reads the document piece by piece, so that what the reader builds stays
// a few times a piece's size however long the list is. `list`'s forHost
// holds the head (and, when the Access elements are kept, the document as
// received).
std::optional<AccessList> ReadDocument(const DocumentBytes& xml, bool keepAccessElements, AccessList list,
                                       const AccessEntrySink& onEntry)
{
    const DocumentOutline outline = Outline(xml.text);
    if (!outline.fault.empty()) {
        LogNotWellFormed(outline.fault.c_str(), outline.faultAt);
        return std::nullopt;
    }
    auto frame = ReadFrame(xml.text, outline);
    if (!frame)
        return std::nullopt;
    const std::size_t head = list.forHost.size();
    if (!keepAccessElements)
        list.forHost.append(frame->before);
    const std::size_t childrenAt = list.forHost.size();
    std::size_t begin = outline.rootOpenEnd;
    for (const std::size_t end : outline.pieceEnds) {
        if (end > begin && !ReadPiece(xml, begin, end, keepAccessElements, list, onEntry))
            return std::nullopt;
        begin = end;
    }
    if (!keepAccessElements) {
        if (list.forHost.size() == childrenAt) {
            list.forHost.resize(head);
            list.forHost.append(frame->empty);
        } else {
            list.forHost.append(frame->after);
        }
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

} // namespace

std::optional<AccessList> ParseAccessList(std::string_view xml, bool keepAccessElements,
                                          std::string_view forHostHead, const AccessEntrySink& onEntry)
{
    // Read from copies of its pieces: the caller's bytes stay as they are.
    return ReadDocument({xml, nullptr}, keepAccessElements, StartList(xml, keepAccessElements, forHostHead),
                        onEntry);
}

std::optional<AccessList> ParseAccessListInPlace(std::span<char> xml, bool keepAccessElements,
                                                 std::string_view forHostHead, const AccessEntrySink& onEntry)
{
    // The document as received is copied before the reader cuts it up.
    AccessList list = StartList(std::string_view(xml.data(), xml.size()), keepAccessElements, forHostHead);
    return ReadDocument({std::string_view(xml.data(), xml.size()), xml.data()}, keepAccessElements,
                        std::move(list), onEntry);
}
