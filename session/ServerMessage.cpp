#include "session/ServerMessage.h"

#include "foundation/core/PeerText.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "session/XmlNames.h"

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

namespace {

constexpr std::size_t kNoEnd = std::string_view::npos;

// How much of a message's text is read.
struct MessageRead
{
    std::size_t end = 0;           // the text read is its first `end` bytes
    std::string_view cutRoot;      // the root's name when the text is cut inside the root
    const char* refused = nullptr; // why nothing is read (nothing more is known)
    std::size_t refusedAt = 0;
    bool overBound = false; // refused for the bound of nodes, not for a fault of the markup
};

MessageRead Refused(const char* why, std::size_t at, bool overBound = false)
{
    MessageRead read;
    read.refused = why;
    read.refusedAt = at;
    read.overBound = overBound;
    return read;
}

// Follows the nesting of the markup and counts what a parse builds, up to
// kMaxServerMessageNodes: the whole text when it stays within, else the text
// up to the end of the root's last child within it (the root closed after
// it). A fault of the nesting found on the way ends the scan: the text is not
// well-formed, and what lies behind it could not be counted.
MessageRead PlanRead(std::string_view xml)
{
    std::size_t nodes = 2; // the document's own node, and a run of text after the last markup
    int depth = 0;
    bool rooted = false;
    std::string_view root;
    std::size_t kept = 0; // just after the last construct at the root's level
    std::size_t last = 0; // just after the construct before
    for (std::size_t at = xml.find('<'); at != kNoEnd; at = xml.find('<', last)) {
        XmlMarkup kind = XmlMarkup::Other;
        const std::size_t end = XmlMarkupEnd(xml, at, kind);
        if (end == kNoEnd)
            return Refused("markup without its end", at);
        const std::size_t cost = (at > last ? 1 : 0) + XmlMarkupNodes(xml.substr(at, end - at), kind);
        if (nodes + cost > kMaxServerMessageNodes) {
            if (!rooted)
                return Refused("it would pass the bound of nodes before its root's content", at, true);
            MessageRead read;
            read.end = kept;
            if (depth > 0)
                read.cutRoot = root;
            return read;
        }
        nodes += cost;
        if (kind == XmlMarkup::EndTag) {
            if (--depth < 0)
                return Refused("an end tag without its start", at);
        } else if (kind != XmlMarkup::Other && depth == 0) {
            if (rooted)
                return Refused("not one root element", at);
            rooted = true;
            root = XmlTagName(xml, at);
            depth = kind == XmlMarkup::StartTag ? 1 : 0;
        } else if (kind == XmlMarkup::StartTag) {
            ++depth;
        }
        if (rooted && depth <= 1)
            kept = end;
        last = end;
    }
    MessageRead read;
    read.end = xml.size();
    return read;
}

// Loads the text read, with the root's end tag after it when it was cut inside
// the root. The library parses one copy of it in place, taken from its own
// allocation function as it would take it, and frees it with the document.
pugi::xml_parse_result LoadRead(pugi::xml_document& doc, std::string_view xml, const MessageRead& read)
{
    const std::string_view head = xml.substr(0, read.end);
    const std::size_t closing = read.cutRoot.empty() ? 0 : read.cutRoot.size() + 3;
    const std::size_t size = head.size() + closing;
    auto* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(std::max<std::size_t>(size, 1)));
    if (!buffer) {
        pugi::xml_parse_result failed;
        failed.status = pugi::status_out_of_memory;
        return failed;
    }
    std::memcpy(buffer, head.data(), head.size());
    if (closing > 0) {
        char* at = buffer + head.size();
        *at++ = '<';
        *at++ = '/';
        std::memcpy(at, read.cutRoot.data(), read.cutRoot.size());
        at[read.cutRoot.size()] = '>';
    }
    return doc.load_buffer_inplace_own(buffer, size, pugi::parse_default, pugi::encoding_utf8);
}

} // namespace

std::optional<std::vector<ServerMessageStep>> ParseServerMessage(std::string_view xml,
                                                                 std::string_view cutMark)
{
    const MessageRead read = PlanRead(xml);
    if (read.refused) {
        if (read.overBound)
            LOG_LINE("server message of %zu bytes is dropped, unread: %s (%zu nodes) at %zu", xml.size(),
                     read.refused, kMaxServerMessageNodes, read.refusedAt);
        else
            LOG_LINE("server message is not well-formed XML: %s at %zu", read.refused, read.refusedAt);
        return std::nullopt;
    }
    if (read.end < xml.size())
        LOG_LINE(
            "server message of %zu bytes: the %zu bytes from %zu on are dropped, unread: they would take "
            "the message past %zu nodes",
            xml.size(), xml.size() - read.end, read.end, kMaxServerMessageNodes);
    pugi::xml_document doc;
    auto parsed = LoadRead(doc, xml, read);
    if (!parsed || !XmlHasOneRoot(doc)) {
        LOG_LINE("server message is not well-formed XML: %s at %td",
                 parsed ? "not one root element" : parsed.description(), parsed.offset);
        return std::nullopt;
    }
    std::vector<ServerMessageStep> steps;
    std::string current;
    for (auto child : doc.document_element().children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (steps.size() == kMaxServerMessageSteps) {
            LOG_LINE("server message has more than %zu steps: the elements from <%s> on are dropped",
                     kMaxServerMessageSteps, LogHead(child.name()).c_str());
            break;
        }
        if (XmlNameIs(child, "Info")) {
            current = CutPeerText(child.child_value(), cutMark);
        } else if (XmlNameIs(child, "Message") || XmlNameIs(child, "Note")) {
            if (!current.empty())
                steps.push_back(
                    {XmlNameIs(child, "Note") ? ServerMessageAction::Note : ServerMessageAction::Message,
                     current});
        } else if (XmlNameIs(child, "Disconnect")) {
            steps.push_back({ServerMessageAction::Disconnect, {}});
        } else if (XmlNameIs(child, "Stop")) {
            steps.push_back({ServerMessageAction::Stop, {}});
        } else if (XmlNameIs(child, "URL")) {
            steps.push_back({ServerMessageAction::Url, {}});
        }
    }
    return steps;
}
