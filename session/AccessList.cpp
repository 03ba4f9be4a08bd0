#include "session/AccessList.h"

#include "foundation/codec/MarkupReader.h"
#include "foundation/codec/XmlNames.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "session/PacketSplitter.h"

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

// The root with what stands around it (its children left out), and each
// piece, read as a fragment: the outline has counted them, so the reader's
// bound of nodes is the piece's, with the document's own node and a run of
// text after the last markup that the reader counts besides.
const MarkupRoad kFrameRoad{.name = "access list",
                            .bound = {PacketSplitter::DefaultMaxPacketSize, kMaxAccessListPieceNodes + 2},
                            .options = kParseOptions,
                            .oneRoot = true};
const MarkupRoad kPieceRoad{.name = "access list",
                            .bound = {PacketSplitter::DefaultMaxPacketSize, kMaxAccessListPieceNodes + 2},
                            .options = kParseOptions | pugi::parse_fragment};

// A piece of the root's content: from the end of the piece before to `end`.
// A root child that with the text before it has more nodes than a piece
// holds is a piece of its own, `atChild` the '<' of its start tag, and only
// the text before it and its start tag up to `readEnd` are read (made an
// empty-element tag): `readEnd` is `atChild` (the child dropped whole) when
// it is no element with content or its start tag alone has more.
struct Piece
{
    std::size_t end = 0;
    bool overBound = false;
    std::size_t atChild = 0;
    std::size_t readEnd = 0;
};

// Where a document's parts lie, found by a scan that follows only the nesting
// of its markup and counts what the XML library builds for them
// (XmlMarkupNodes): the root element's start and end tags, and the pieces its
// content is read in, each ending after one of the root's children.
struct DocumentOutline
{
    std::size_t rootOpenEnd = 0;    // just after the root's start tag
    std::size_t rootCloseBegin = 0; // at the root's end tag (rootOpenEnd for "<r/>")
    std::size_t rootCloseEnd = 0;   // just after it
    std::vector<Piece> pieces;
    std::string fault; // why the markup does not nest, or is not read; empty when it is
    std::size_t faultAt = 0;
    bool overBound = false; // not read for the bound of nodes, not for a fault of the markup
};

// The root child being scanned: from `begin` (the text before it) to its end.
struct RootChild
{
    std::size_t begin = 0;
    std::size_t at = 0;     // its start tag's '<'
    std::size_t tagEnd = 0; // just after its start tag
    std::size_t tagNodes = 0;
    std::size_t nodes = 0;   // the text before it and all it holds
    bool hasContent = false; // an element's start tag, not an empty-element tag
};

// Cuts the pieces as the scan goes: before a child that would take a piece
// past kMaxAccessListPieceNodes, around a child that alone would, and after a
// child that ends 256 KiB or more from the piece's start.
class CPieceCutter
{
public:
    CPieceCutter(std::vector<Piece>& pieces, std::size_t begin) : m_pieces(pieces), m_begin(begin) {}

    // The child ended just before `end`.
    void AddChild(const RootChild& child, std::size_t end)
    {
        if (child.nodes > kMaxAccessListPieceNodes) {
            CutAt(child.begin);
            Piece piece;
            piece.end = end;
            piece.overBound = true;
            piece.atChild = child.at;
            piece.readEnd =
                child.hasContent && child.tagNodes <= kMaxAccessListPieceNodes ? child.tagEnd : child.at;
            m_pieces.push_back(piece);
            m_begin = end;
            m_nodes = 0;
            return;
        }
        if (m_nodes + child.nodes > kMaxAccessListPieceNodes)
            CutAt(child.begin);
        m_nodes += child.nodes;
        if (end - m_begin >= kPieceBytes)
            CutAt(end);
    }

    // The root's end tag is at `at`, `textNodes` before it since `from`.
    void Close(std::size_t from, std::size_t textNodes, std::size_t at)
    {
        if (m_nodes + textNodes > kMaxAccessListPieceNodes)
            CutAt(from);
        CutAt(at);
    }

private:
    void CutAt(std::size_t at)
    {
        if (at > m_begin)
            m_pieces.push_back(Piece{at});
        m_begin = at;
        m_nodes = 0;
    }

    std::vector<Piece>& m_pieces;
    std::size_t m_begin = 0;
    std::size_t m_nodes = 0;
};

DocumentOutline Outline(std::string_view xml)
{
    DocumentOutline outline;
    auto fail = [&outline](const char* fault, std::size_t at, bool overBound = false) {
        outline.fault = fault;
        outline.faultAt = at;
        outline.overBound = overBound;
        return outline;
    };
    int depth = 0;
    bool rooted = false;
    std::size_t frameNodes = 1; // the mark that stands for the root's children
    std::optional<CPieceCutter> cutter;
    RootChild child;
    std::size_t last = 0; // just after the construct before
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', last)) {
        XmlMarkup kind = XmlMarkup::Other;
        const std::size_t end = XmlMarkupEnd(xml, at, kind);
        if (end == std::string_view::npos)
            return fail("markup without its end", at);
        const std::size_t text = at > last ? 1 : 0;
        const std::size_t nodes = text + XmlMarkupNodes(xml.substr(at, end - at), kind);
        const std::size_t before = last;
        last = end;
        if (depth == 0) {
            // Around the root: read with its start tag as one document.
            if (kind == XmlMarkup::EndTag)
                return fail("an end tag without its start", at);
            frameNodes += nodes;
            if (frameNodes > kMaxAccessListPieceNodes)
                return fail("the markup around its root's children passes the bound of nodes", at, true);
            if (kind == XmlMarkup::Other)
                continue;
            if (rooted)
                return fail("not one root element", at);
            rooted = true;
            outline.rootOpenEnd = end;
            cutter.emplace(outline.pieces, end);
            if (kind == XmlMarkup::EmptyTag)
                outline.rootCloseBegin = outline.rootCloseEnd = end;
            else
                depth = 1;
            continue;
        }
        if (depth == 1) {
            if (kind == XmlMarkup::EndTag) {
                depth = 0;
                outline.rootCloseBegin = at;
                outline.rootCloseEnd = end;
                cutter->Close(before, text, at);
                continue;
            }
            child = RootChild{before, at, end, nodes - text, 0, kind == XmlMarkup::StartTag};
        }
        child.nodes += nodes;
        if (kind == XmlMarkup::StartTag)
            ++depth;
        else if (kind == XmlMarkup::EndTag)
            --depth;
        if (depth == 1)
            cutter->AddChild(child, end);
    }
    if (!rooted)
        return fail("no root element", 0);
    if (depth != 0)
        return fail("an element without its end", xml.size());
    if (outline.pieces.empty() || outline.pieces.back().end != outline.rootCloseBegin)
        outline.pieces.push_back(Piece{outline.rootCloseBegin});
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
    if (const MarkupRead read = ReadMarkupInPlace(doc, frame, kFrameRoad); !read) {
        if (read.status == MarkupReadStatus::NotWellFormed)
            LogNotWellFormed(read.fault, read.faultAt);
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

// Reads the piece [begin, end) of `xml`: the states and entries into `list`,
// the other nodes written to forHost unless the document goes as received.
// False when it is not well-formed (logged at `at` and where in the piece).
bool ReadPiece(const DocumentBytes& xml, std::size_t begin, std::size_t end, std::size_t at,
               bool keepAccessElements, AccessList& list, const AccessEntrySink& onEntry)
{
    pugi::xml_document doc;
    const std::size_t size = end - begin;
    const MarkupRead read = xml.writable ? ReadMarkupInPlace(doc, {xml.writable + begin, size}, kPieceRoad)
                                         : ReadMarkup(doc, xml.text.substr(begin, size), kPieceRoad);
    if (!read) {
        if (read.status == MarkupReadStatus::NotWellFormed)
            LogNotWellFormed(read.fault, at + read.faultAt);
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

// Reads a root child past the bound as the text before it and its start tag
// alone, made an empty-element tag; its content is dropped unread (logged).
bool ReadOverBound(const DocumentBytes& xml, std::size_t begin, const Piece& piece, bool keepAccessElements,
                   AccessList& list, const AccessEntrySink& onEntry)
{
    const std::string_view name = XmlTagName(xml.text, piece.atChild);
    const std::size_t size = piece.end - piece.atChild;
    if (piece.readEnd == piece.atChild)
        LOG_LINE("access list: <%s> at %zu (%zu bytes) is dropped, unread: it alone would take the reading "
                 "past %zu nodes",
                 LogHead(name).c_str(), piece.atChild, size, kMaxAccessListPieceNodes);
    else
        LOG_LINE("access list: the content of <%s> at %zu (%zu bytes) is dropped, unread: it would take "
                 "the reading past %zu nodes; its start tag is read alone",
                 LogHead(name).c_str(), piece.atChild, size, kMaxAccessListPieceNodes);
    if (piece.atChild > begin &&
        !ReadPiece(xml, begin, piece.atChild, begin, keepAccessElements, list, onEntry))
        return false;
    if (piece.readEnd == piece.atChild)
        return true;
    // The start tag's '>' becomes "/>": in place over the first byte of the
    // content dropped (an end tag at least follows), else in a copy of it.
    const std::size_t tagEnd = piece.readEnd;
    if (xml.writable) {
        xml.writable[tagEnd - 1] = '/';
        xml.writable[tagEnd] = '>';
        return ReadPiece(xml, piece.atChild, tagEnd + 1, piece.atChild, keepAccessElements, list, onEntry);
    }
    std::string tag(xml.text.substr(piece.atChild, tagEnd - piece.atChild));
    tag.insert(tag.size() - 1, "/");
    return ReadPiece({tag, tag.data()}, 0, tag.size(), piece.atChild, keepAccessElements, list, onEntry);
}

// Whether the list for the host stays within kMaxAccessListBytes (logged when not).
bool ForHostWithinBound(const AccessList& list, std::size_t documentBytes)
{
    if (list.forHost.size() <= kMaxAccessListBytes)
        return true;
    LOG_LINE("access list of %zu bytes is dropped: the list for the host would pass %zu bytes", documentBytes,
             kMaxAccessListBytes);
    return false;
}

// Reads the document piece by piece, so that what the reader builds stays
// within a piece's bound however long the list is and whatever its shape.
// `list`'s forHost holds the head (and, when the Access elements are kept,
// the document as received).
std::optional<AccessList> ReadDocument(const DocumentBytes& xml, bool keepAccessElements, AccessList list,
                                       const AccessEntrySink& onEntry)
{
    if (!ForHostWithinBound(list, xml.text.size()))
        return std::nullopt;
    const DocumentOutline outline = Outline(xml.text);
    if (outline.overBound) {
        LOG_LINE("access list of %zu bytes is dropped, unread: %s (%zu nodes) at %zu", xml.text.size(),
                 outline.fault.c_str(), kMaxAccessListPieceNodes, outline.faultAt);
        return std::nullopt;
    }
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
    for (const Piece& piece : outline.pieces) {
        if (piece.overBound) {
            if (!ReadOverBound(xml, begin, piece, keepAccessElements, list, onEntry))
                return std::nullopt;
        } else if (piece.end > begin &&
                   !ReadPiece(xml, begin, piece.end, begin, keepAccessElements, list, onEntry)) {
            return std::nullopt;
        }
        begin = piece.end;
        if (!ForHostWithinBound(list, xml.text.size()))
            return std::nullopt;
    }
    if (!keepAccessElements) {
        if (list.forHost.size() == childrenAt) {
            list.forHost.resize(head);
            list.forHost.append(frame->empty);
        } else {
            list.forHost.append(frame->after);
        }
        if (!ForHostWithinBound(list, xml.text.size()))
            return std::nullopt;
        // Written piece by piece, it grew by doubling: the list kept holds its bytes alone.
        list.forHost.shrink_to_fit();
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
