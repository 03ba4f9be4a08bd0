// The server message (command 21): an XML document whose root's children are
// steps done in order. An Info element sets the text that the following
// Message and Note elements show. Texts are GBK bytes, passed through
// within the bound of a peer's text (foundation/core/PeerText.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ServerMessageAction
{
    Message,    // show `text` in a message box
    Note,       // show `text` in a notice
    Disconnect, // end the session
    Stop,       // stop every service group the session serves
    Url,        // open the portal's account-update page
};

struct ServerMessageStep
{
    ServerMessageAction action;
    std::string text; // Message and Note only: the current text, never empty, cut to its bound

    friend bool operator==(const ServerMessageStep&, const ServerMessageStep&) = default;
};

// The most steps a message brings: a packet of 16 MiB holds millions of
// elements, and each shown text costs the user interface a notice.
inline constexpr std::size_t kMaxServerMessageSteps = 16;

// The most nodes (elements, runs of text, CDATA sections) and attributes
// together that reading a message builds. The XML library takes about 64
// bytes for each, so a message's document holds at most about 4 MiB besides
// its copy of the text read: a 16 MiB text of tiny elements would take over
// 250 MB. A message that brings a few steps needs a few dozen.
inline constexpr std::size_t kMaxServerMessageNodes = 65536;

// The steps of the document, in order, at most kMaxServerMessageSteps (the
// elements after them are dropped, logged); Message and Note without a current text,
// Download and unknown elements give no step. Nothing when the text is not
// well-formed XML. An Info text longer than the bound is kept as its head and
// `cutMark` (CutPeerText).
// The text is read only as far as kMaxServerMessageNodes allows: the root's
// children from the one that would pass the bound on are dropped (logged),
// unread and unchecked, and a text that passes it before the root's content
// gives nothing. Within the bound the whole text is read, as it stands.
std::optional<std::vector<ServerMessageStep>> ParseServerMessage(std::string_view xml,
                                                                 std::string_view cutMark);
