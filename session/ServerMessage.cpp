/*
 * Turns the XML text of a server message into a list of steps for the caller to carry out. One
 * pass over the root's children carries the latest Info text along and copies it into each step
 * that shows it. Nothing is carried out here.
 */
#include "session/ServerMessage.h"

#include "foundation/codec/MarkupReader.h"
#include "foundation/codec/XmlNames.h"
#include "foundation/core/PeerText.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "session/PacketSplitter.h"

#include <pugixml.hpp>

namespace {

// A packet's bytes, and kMaxServerMessageNodes: the root's children past it
// are dropped, the root closed after the last one read.
const MarkupRoad kMessageRoad{.name = "server message",
                              .bound = {PacketSplitter::DefaultMaxPacketSize, kMaxServerMessageNodes},
                              .past = MarkupPast::Cut,
                              .oneRoot = true};

} // namespace

std::optional<std::vector<ServerMessageStep>> ParseServerMessage(std::string_view xml,
                                                                 std::string_view cutMark)
{
    pugi::xml_document doc;
    const MarkupRead read = ReadMarkup(doc, xml, kMessageRoad);
    if (read.status == MarkupReadStatus::OverBound)
        return std::nullopt;
    if (!read) {
        LOG_LINE("server message is not well-formed XML: %s at %zu", read.fault, read.faultAt);
        return std::nullopt;
    }
    std::vector<ServerMessageStep> steps;
    std::string current;
    for (auto child : doc.document_element().children()) {
        if (child.type() != pugi::node_element)
            continue;
        // Tested before the element's name is looked at, so after 16 steps even an Info or an
        // unknown element ends the reading.
        if (steps.size() == kMaxServerMessageSteps) {
            LOG_LINE("server message has more than %zu steps: the elements from <%s> on are dropped",
                     kMaxServerMessageSteps, LogHead(child.name()).c_str());
            break;
        }
        if (XmlNameIs(child, "Info")) {
            // Replaces the earlier text; only the element's first text or CDATA child is taken.
            current = CutPeerText(child.child_value(), cutMark);
        } else if (XmlNameIs(child, "Message") || XmlNameIs(child, "Note")) {
            // The text is copied, not used up: Info A, Message, Note, Info B, Message gives A, A,
            // B. Before any Info there is nothing to show, and no step is counted.
            if (!current.empty())
                steps.push_back(
                    {XmlNameIs(child, "Note") ? ServerMessageAction::Note : ServerMessageAction::Message,
                     current});
        } else if (XmlNameIs(child, "Disconnect")) {
            // Does not end the loop: elements after it still become steps.
            steps.push_back({ServerMessageAction::Disconnect, {}});
        } else if (XmlNameIs(child, "Stop")) {
            steps.push_back({ServerMessageAction::Stop, {}});
        } else if (XmlNameIs(child, "URL")) {
            steps.push_back({ServerMessageAction::Url, {}});
        }
    }
    // May be empty: well-formed XML without a known element is no failure.
    return steps;
}
