// CWaitingMessages: the messages that wait for one peer, in the order they
// were posted, and the one rule of what a newer quote record replaces among
// them, by its poster's word (HostQuote): a stock's own older record of the
// same kind; the older entries of its stream's frames for the stocks a frame
// of many stocks carries (a frame left with none goes, one left more than
// half stale is cut to what stays); every older frame of its stream, for the
// market's whole frame. Nothing else is replaced, and never the message the
// peer holds the start of. What stays keeps its place: the peer reads a part
// of what was posted, in the order posted, and never a stock's older state
// after its newer one. So a peer that reads late holds each stock at most once
// for each stream, newest, however long it pauses. A value under the sender's
// send lock.
#pragma once

#include "hostlink/link/LinkMessage.h"
#include "hostlink/wire/HostPost.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

class CLinkMemory;

class CWaitingMessages
{
public:
    // Told of each message that comes to wait (`cutFrom` not null: a frame
    // cut to what stays, in place of that one, which went just before) or
    // goes (null: replaced, cut, taken), for the memory its owner counts.
    using Note = std::function<void(const CLinkMessage& message, const CLinkMessage* cutFrom)>;
    // `memory` makes the frames it cuts (null: none is cut); it outlives the list.
    CWaitingMessages(Note note, CLinkMemory* memory) : m_note(std::move(note)), m_memory(memory) {}
    CWaitingMessages(const CWaitingMessages&) = delete;
    CWaitingMessages& operator=(const CWaitingMessages&) = delete;

    bool Empty() const { return m_count == 0; }
    std::size_t Size() const { return m_count; }
    // The memory of the messages that wait, and of the quote records among them.
    std::int64_t Bytes() const { return m_bytes; }
    std::int64_t QuoteBytes() const { return m_quoteBytes; }
    const LinkMessage& Front() const { return m_items.front().message; }

    // Appends `message`, first taking away what it replaces; `frontHeld`:
    // the front one is written in part (the peer holds its start), it stays
    // whole whatever comes.
    void Push(const LinkMessage& message, bool frontHeld);
    // The front messages (at most `most`) into `out`, in order.
    void Front(std::size_t most, std::vector<LinkMessage>& out) const;
    // Takes `count` messages from the front (written, or dropped with their lines).
    void PopFront(std::size_t count);
    // Takes every message but the front one, from the back, each handed to
    // `each` (to be told) before it goes; how many.
    std::size_t PopAllButFront(const std::function<void(const CLinkMessage&)>& each);
    // Takes the quote records but the front one, each handed to `each`; how many.
    std::size_t PopQuotesButFront(const std::function<void(const CLinkMessage&)>& each);
    // Every message in order.
    void ForEach(const std::function<void(const CLinkMessage&)>& each) const;

private:
    // One message in its place. Replaced, it leaves its place empty until
    // the front passes it.
    struct Waiting
    {
        LinkMessage message;
        // A frame of many stocks: which of its entries no newer one replaced.
        std::vector<bool> live;
        std::size_t liveEntries = 0;
        std::int64_t staleBytes = 0; // of the entries replaced
        std::uint64_t touchedBy = 0; // the last push that made entries of it stale
    };
    // A stock of a stream, and where its newest waiting entry is (checked
    // when used: a place the front passed, or of a message gone, is none).
    struct StockKey
    {
        QuoteStream stream;
        std::int32_t code = 0;
        friend bool operator==(const StockKey&, const StockKey&) = default;
    };
    struct StockKeyHash
    {
        std::size_t operator()(const StockKey& key) const;
    };
    struct Place
    {
        std::uint64_t seq = 0; // the message's number since the first that waited
        std::uint32_t entry = 0;
    };

    // The number of no message.
    static constexpr std::uint64_t kNoSeq = ~std::uint64_t{0};

    Waiting* At(std::uint64_t seq);
    // Where the newest waiting entry of `key` is (kNoSeq: none yet), found
    // once for the message being pushed, which takes the place (m_places).
    Place& NewestOf(const StockKey& key);
    // The message with the newest waiting entry of `key` (at `place`) when it
    // may still be replaced (not the front held), or null.
    Waiting* Replaceable(const StockKey& key, const Place& place, bool frontHeld);
    // Takes away what `message` replaces.
    void ReplaceOlder(const CLinkMessage& message, bool frontHeld);
    // Cuts a frame of many stocks to the entries that stay, when more than
    // half of it is stale (every entry stale: it goes).
    void CutStale(std::uint64_t seq);
    // Empties a place (the message goes).
    void Remove(Waiting& waiting);
    void Gone(const CLinkMessage& message);
    void Came(const CLinkMessage& message, const CLinkMessage& cutFrom);
    // Drops the empty places at the front; `release`: the stocks' places
    // and their memory go once none is left.
    void DropEmptyFront(bool release);

    const Note m_note;
    CLinkMemory* const m_memory;
    // Bounded by the outbox's bounds in bytes (kMaxWaitingBytes); what a newer
    // record replaces goes at once.
    std::deque<Waiting> m_items;
    std::uint64_t m_frontSeq = 0;
    std::uint64_t m_pushes = 0; // messages pushed so far
    std::size_t m_count = 0;    // messages in their places
    std::int64_t m_bytes = 0;
    std::int64_t m_quoteBytes = 0;
    // At most one entry for each stock of each stream that waited since the
    // queue last emptied: bounded by the markets' stocks; its memory goes
    // back when the queue empties.
    std::unordered_map<StockKey, Place, StockKeyHash> m_newest;
    // The message being pushed: the places of its stocks in m_newest, in its
    // entries' order (the map's values stay where they are as it grows).
    std::vector<Place*> m_places;
};
