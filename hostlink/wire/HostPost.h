// What a message to the host is, in the words of whoever posts it. The link
// decides by this word alone (never by reading the message) what the
// message's loss costs a peer that stood still, and which newer quote record
// replaces one that waits for it.
#pragma once

#include <cstdint>
#include <span>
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

// The quote records that describe the same stocks the same way, each record
// carrying a stock's whole state: a market's frames of quotes (one entry per
// stock), or the records a stock sends of its own. A newer record of a stream
// makes an older one of the same stock stale.
struct QuoteStream
{
    std::int32_t frameKind = 0; // the frame's kind (302, 303)
    std::int32_t subType = 0;   // and sub-type
    std::uint16_t market = 0;   // the market its stocks belong to
    bool ownRecords = false;    // a stock's own records, not its market's frames

    friend bool operator==(const QuoteStream&, const QuoteStream&) = default;
};

// Where one stock's entry begins in a frame of many stocks; it runs to the
// next entry's start, the last one to the frame's end.
struct QuoteEntry
{
    std::int32_t code = 0;
    std::uint32_t offset = 0;

    friend bool operator==(const QuoteEntry&, const QuoteEntry&) = default;
};

// What a quote record replaces while it waits for a peer that reads late:
// nothing, or the older records of its stream for the stocks it carries.
struct HostQuote
{
    enum class Scope : std::uint8_t
    {
        kNone,   // it replaces nothing
        kStock,  // one stock's record (`code`): replaces its stock's older one
        kStocks, // a frame of many stocks (`entries`): replaces their older entries
        kWhole,  // the whole market's frame: replaces every older frame of its stream
    };
    Scope scope = Scope::kNone;
    QuoteStream stream;
    std::int32_t code = 0;
    // kStocks: each stock's entry in frame order (the poster's, for the
    // length of the call: the link keeps a copy).
    std::span<const QuoteEntry> entries;

    static constexpr HostQuote Stock(const QuoteStream& stream, std::int32_t code)
    {
        return {Scope::kStock, stream, code, {}};
    }
    static constexpr HostQuote Stocks(const QuoteStream& stream, std::span<const QuoteEntry> entries)
    {
        return {Scope::kStocks, stream, 0, entries};
    }
    static constexpr HostQuote Whole(const QuoteStream& stream) { return {Scope::kWhole, stream, 0, {}}; }
};

struct HostPost
{
    HostPostKind kind = HostPostKind::kOther;
    // kAnswer: the request it answers, in a few words, for the log line of
    // its loss (the link keeps a bounded copy while the answer waits).
    std::string_view request;
    // kQuote: what it replaces.
    HostQuote quote;

    static constexpr HostPost Quote(const HostQuote& replaces = {})
    {
        return {HostPostKind::kQuote, {}, replaces};
    }
    static constexpr HostPost State() { return {HostPostKind::kState, {}, {}}; }
    static constexpr HostPost Answer(std::string_view request)
    {
        return {HostPostKind::kAnswer, request, {}};
    }
    static constexpr HostPost Other() { return {HostPostKind::kOther, {}, {}}; }
};

// A message whose buffer the sender may take, with its poster's word on it:
// what a poster of several messages at once hands over (the views of `post`
// are the poster's, for the length of the call).
struct OwnedPost
{
    std::string bytes;
    HostPost post;
};
