// What a message to the host is, in the words of whoever posts it. The link
// decides by this word alone (never by reading the message) what the
// message's loss costs a peer that stood still, and which newer quote record
// replaces one that waits for it.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// One message handed to the host link, as one value: its bytes, its poster's
// word on them (HostPost) and its target (a peer's slot, or kEveryPeer). The
// bytes come one of three ways, each made by its own constructor:
//  - Copy: a view of the poster's bytes, copied by the link before the call
//    returns;
//  - Own: the poster's buffer, which the link takes without a copy; afterwards
//    `owned` holds memory the link gave back (of an earlier message, or the
//    buffer itself when the link copied the message or wrote it at once),
//    empty, for the poster's next message;
//  - Share: bytes the poster keeps too (to send them again), which the link
//    holds shared as long as the message waits.
// The views in `post` (an answer's request, a frame's entries) are the
// poster's, for the length of the call: the link keeps copies.
struct HostMessage
{
    enum class Form : std::uint8_t
    {
        kCopy,
        kOwn,
        kShare,
    };

    // No bytes, to every peer (a value to fill).
    HostMessage() = default;
    static HostMessage Copy(std::string_view bytes, const HostPost& post, int target = kEveryPeer)
    {
        HostMessage message(Form::kCopy, post, target);
        message.view = bytes;
        return message;
    }
    // A temporary string's bytes would be gone before the link copies them: Own it.
    template <class Temporary>
    requires std::same_as<Temporary, std::string>
    static HostMessage Copy(Temporary&& bytes, const HostPost& post, int target = kEveryPeer) = delete;
    static HostMessage Own(std::string&& bytes, const HostPost& post, int target = kEveryPeer)
    {
        HostMessage message(Form::kOwn, post, target);
        message.owned = std::move(bytes);
        return message;
    }
    static HostMessage Share(std::shared_ptr<const std::string> bytes, const HostPost& post,
                             int target = kEveryPeer)
    {
        HostMessage message(Form::kShare, post, target);
        message.shared = std::move(bytes);
        return message;
    }

    // The message's bytes (none for shared bytes that are null).
    std::string_view Bytes() const
    {
        switch (form) {
        case Form::kOwn:
            return owned;
        case Form::kShare:
            return shared ? std::string_view(*shared) : std::string_view();
        case Form::kCopy:
            break;
        }
        return view;
    }

    Form form = Form::kCopy;
    HostPost post;
    int target = kEveryPeer;
    std::string_view view;                     // kCopy
    std::string owned;                         // kOwn
    std::shared_ptr<const std::string> shared; // kShare

private:
    HostMessage(Form how, const HostPost& word, int to) : form(how), post(word), target(to) {}
};
