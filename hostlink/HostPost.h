// What a message to the host is, in the words of whoever posts it. The link
// decides by this word alone (never by reading the message) what the
// message's loss costs a peer that stood still.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The target of a message for every peer of the link (otherwise a peer's slot).
inline constexpr int kEveryPeer = -1;

enum class HostPostKind : std::uint8_t
{
    kOther,  // a reply, a notice, a record of a stream: logged when lost, nothing sent again
    kQuote,  // a stock's quote record: its market's newest whole state replaces it
    kState,  // a state its service holds and sends again whole when it was lost
    kAnswer, // an answer to one of the host's requests: logged as such, with its request
};

struct HostPost
{
    HostPostKind kind = HostPostKind::kOther;
    // kAnswer: the request it answers, in a few words, for the log line of
    // its loss (the link keeps a bounded copy while the answer waits).
    std::string_view request;

    static constexpr HostPost Quote() { return {HostPostKind::kQuote, {}}; }
    static constexpr HostPost State() { return {HostPostKind::kState, {}}; }
    static constexpr HostPost Answer(std::string_view request) { return {HostPostKind::kAnswer, request}; }
    static constexpr HostPost Other() { return {HostPostKind::kOther, {}}; }
};

// A message whose buffer the sender may take, with its poster's word on it:
// what a poster of several messages at once hands over (the views of `post`
// are the poster's, for the length of the call).
struct OwnedPost
{
    std::string bytes;
    HostPost post;
};
