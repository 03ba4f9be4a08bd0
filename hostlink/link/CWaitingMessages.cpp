/*
 * Holds messages in order until they are written, and lets a newer quote drop older waiting quotes
 * that it makes stale. m_items is the queue; a message removed from the middle leaves an empty
 * place, so the number of a place (m_frontSeq plus its index) holds for those behind it. m_newest
 * maps a stock of one stream to the number and entry where it was last queued, which is how Push
 * finds what to replace. Front shows the next messages without removing them, and PopFront takes
 * them out.
 */
#include "hostlink/link/CWaitingMessages.h"

#include "hostlink/link/CLinkMemory.h"
#include "hostlink/wire/HostPayload.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace {

bool IsQuote(const CLinkMessage& message)
{
    return message.Kind() == HostPostKind::kQuote;
}

// The bytes of entry `i` of a frame of many stocks.
std::size_t EntryBytes(const CLinkMessage& message, std::size_t i)
{
    const auto& entries = message.Quote().entries;
    const std::size_t end = i + 1 < entries.size() ? entries[i + 1].offset : message.Size();
    // Offsets 16, 56 and 96 in a frame of 136 bytes give 40 for each entry, the last one ending
    // with the frame. Offsets out of order give 0, where the unsigned subtraction would wrap.
    return end > entries[i].offset ? end - entries[i].offset : 0;
}

} // namespace

std::size_t CWaitingMessages::StockKeyHash::operator()(const StockKey& key) const
{
    std::uint64_t bits = static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.code)) << 32;
    bits ^= static_cast<std::uint64_t>(key.stream.market) << 16;
    bits ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.stream.subType)) * 0x9E3779B1u;
    bits ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.stream.frameKind)) << 1;
    bits ^= key.stream.ownRecords ? 1u : 0u;
    // std::hash may return an integer unchanged, so the product mixes the bits first. Keys that
    // still collide are told apart by the map's equality test.
    return std::hash<std::uint64_t>{}(bits * 0x9E3779B97F4A7C15ull);
}

// With m_frontSeq at 10 and 3 places the new number is 13; if ReplaceOlder then drops two places
// from the front, 12 + 1 is still 13, so the number can be taken first.
void CWaitingMessages::Push(const LinkMessage& message, bool frontHeld)
{
    // Its number: the empty places that go from the front meanwhile take
    // theirs with them.
    const std::uint64_t seq = m_frontSeq + m_items.size();
    // NewestOf collects pointers into m_newest here. unordered_map keeps them valid through
    // inserts and rehashing, but they would not survive the swap in DropEmptyFront(true).
    m_places.clear();
    ++m_pushes;
    if (IsQuote(*message))
        ReplaceOlder(*message, frontHeld);
    Waiting waiting{message, {}, 0, 0, 0};
    const HostQuote& quote = message->Quote();
    if (IsQuote(*message) && quote.scope == HostQuote::Scope::kStocks) {
        waiting.live.assign(quote.entries.size(), true);
        waiting.liveEntries = quote.entries.size();
    }
    m_items.push_back(std::move(waiting));
    ++m_count;
    m_bytes += message->Held();
    if (IsQuote(*message))
        m_quoteBytes += message->Held();
    // It is the newest of its stocks now (after the cuts of the frames it
    // made stale, which find their entries anew).
    for (std::size_t i = 0; i < m_places.size(); ++i)
        *m_places[i] = Place{seq, static_cast<std::uint32_t>(i)};
}

CWaitingMessages::Waiting* CWaitingMessages::At(std::uint64_t seq)
{
    // The first test also keeps the unsigned difference in the second from wrapping.
    if (seq < m_frontSeq || seq - m_frontSeq >= m_items.size())
        return nullptr;
    Waiting& waiting = m_items[static_cast<std::size_t>(seq - m_frontSeq)];
    return waiting.message ? &waiting : nullptr;
}

CWaitingMessages::Place& CWaitingMessages::NewestOf(const StockKey& key)
{
    // A stock not seen yet gets a place no message has, until Push sets it.
    Place& place = m_newest.try_emplace(key, Place{kNoSeq, 0}).first->second;
    m_places.push_back(&place);
    return place;
}

// A place is only a hint, checked against the message found there. PopAllButFront lets numbers be
// used again: with places 5 to 7 it leaves 5, the next push gets 6, and an old entry of m_newest
// may still name 6 for another stock.
CWaitingMessages::Waiting* CWaitingMessages::Replaceable(const StockKey& key, const Place& place,
                                                         bool frontHeld)
{
    if (frontHeld && place.seq == m_frontSeq)
        return nullptr; // the peer holds its start
    Waiting* waiting = At(place.seq);
    if (!waiting)
        return nullptr; // written, gone, or none yet
    const HostQuote& quote = waiting->message->Quote();
    if (!(quote.stream == key.stream))
        return nullptr;
    if (quote.scope == HostQuote::Scope::kStock && quote.code == key.code)
        return waiting;
    if (quote.scope == HostQuote::Scope::kStocks && place.entry < waiting->live.size() &&
        waiting->live[place.entry] && quote.entries[place.entry].code == key.code)
        return waiting;
    return nullptr;
}

void CWaitingMessages::ReplaceOlder(const CLinkMessage& message, bool frontHeld)
{
    const HostQuote& quote = message.Quote();
    switch (quote.scope) {
    case HostQuote::Scope::kNone:
        return;
    case HostQuote::Scope::kStock: {
        const StockKey key{quote.stream, quote.code};
        if (Waiting* older = Replaceable(key, NewestOf(key), frontHeld))
            Remove(*older);
        break;
    }
    case HostQuote::Scope::kStocks: {
        std::vector<std::uint64_t> touched; // the frames that lost entries
        for (const QuoteEntry& stock : quote.entries) {
            const StockKey key{quote.stream, stock.code};
            const Place place = NewestOf(key);
            // A stock listed twice in the new frame is taken off once: after the first pass its
            // old entry is no longer live or its message is gone, so the second pass gets null.
            Waiting* older = Replaceable(key, place, frontHeld);
            if (!older)
                continue;
            if (older->message->Quote().scope != HostQuote::Scope::kStocks) {
                Remove(*older);
                continue;
            }
            older->live[place.entry] = false;
            --older->liveEntries;
            older->staleBytes += static_cast<std::int64_t>(EntryBytes(*older->message, place.entry));
            if (older->touchedBy != m_pushes) { // listed once for this push
                older->touchedBy = m_pushes;
                touched.push_back(place.seq);
            }
        }
        std::sort(touched.begin(), touched.end());
        // Cut only after all entries are marked, so a frame that lost several stocks is judged and
        // rebuilt once.
        for (const std::uint64_t seq : touched)
            CutStale(seq);
        break;
    }
    // A whole frame gets no place in m_newest, so later quotes of single stocks queue behind it
    // and do not remove it; a later whole frame of the same stream does.
    case HostQuote::Scope::kWhole:
        for (std::size_t i = frontHeld ? 1 : 0; i < m_items.size(); ++i) {
            Waiting& older = m_items[i];
            if (older.message && IsQuote(*older.message) &&
                older.message->Quote().scope != HostQuote::Scope::kNone &&
                older.message->Quote().stream == quote.stream)
                Remove(older);
        }
        break;
    }
    // The message comes next: the stocks' places stay (their memory with them).
    DropEmptyFront(false);
}

void CWaitingMessages::CutStale(std::uint64_t seq)
{
    Waiting* waiting = At(seq);
    if (!waiting)
        return;
    if (waiting->liveEntries == 0) {
        Remove(*waiting);
        return;
    }
    const CLinkMessage& old = *waiting->message;
    // In a frame of 1000 bytes, 500 stale ones leave it alone and 501 have it cut. Stale entries
    // left in go out ahead of the newer message queued behind them.
    if (waiting->staleBytes * 2 <= static_cast<std::int64_t>(old.Size()))
        return; // more of it is the newest than not: it stays as it is
    if (!m_memory)
        return;
    // The queue is not touched until the cut exists, so a failed CutFrame or allocation leaves the
    // old frame waiting whole.
    LinkMessage cut;
    try {
        CLinkMessage::Beside beside;
        // A buffer of exactly what stays (CutFrame sizes it): the cut holds no more.
        WorkItemPtr buffer = m_memory->TakeBuffer(0, 0);
        if (!HostPayload::CutFrame(old.Bytes(), old.Quote().entries, waiting->live, buffer->bytes,
                                   beside.entries)) {
            m_memory->Give(std::move(buffer));
            return;
        }
        const HostPost post = HostPost::Quote(HostQuote::Stocks(old.Quote().stream, {}));
        // In the room the frame it is cut from held (the make-good's, or not).
        cut = m_memory->Make(std::move(buffer), post, std::move(beside), 0, old.Holding().makesWhole);
    } catch (const std::bad_alloc&) {
        return; // it stays whole
    }
    // Keeps the old frame alive until Came has passed it to m_note.
    const LinkMessage cutFrom = std::move(waiting->message);
    Gone(*cutFrom);
    waiting->message = std::move(cut);
    const HostQuote& quote = waiting->message->Quote();
    waiting->live.assign(quote.entries.size(), true);
    waiting->liveEntries = quote.entries.size();
    waiting->staleBytes = 0;
    Came(*waiting->message, *cutFrom);
    // Every entry left is its stock's newest: they are found where they are now.
    for (std::size_t i = 0; i < quote.entries.size(); ++i)
        m_newest[StockKey{quote.stream, quote.entries[i].code}] = Place{seq, static_cast<std::uint32_t>(i)};
}

// The place itself stays in m_items, so the numbers behind it hold. Gone needs the message and so
// runs before the reset; the swap frees the flags' memory, which clear would keep.
void CWaitingMessages::Remove(Waiting& waiting)
{
    Gone(*waiting.message);
    waiting.message.reset();
    std::vector<bool>().swap(waiting.live);
    --m_count;
}

void CWaitingMessages::DropEmptyFront(bool release)
{
    while (!m_items.empty() && !m_items.front().message) {
        m_items.pop_front();
        ++m_frontSeq;
    }
    if (release && m_items.empty())
        std::unordered_map<StockKey, Place, StockKeyHash>().swap(m_newest); // its memory back
}

// Held() has to give the same value here as when the message was added, or the totals drift.
// m_note gets null for a message that leaves and the old frame for a cut; Push does not call it.
void CWaitingMessages::Gone(const CLinkMessage& message)
{
    m_bytes -= message.Held();
    if (IsQuote(message))
        m_quoteBytes -= message.Held();
    if (m_note)
        m_note(message, nullptr);
}

void CWaitingMessages::Came(const CLinkMessage& message, const CLinkMessage& cutFrom)
{
    m_bytes += message.Held();
    if (IsQuote(message))
        m_quoteBytes += message.Held();
    if (m_note)
        m_note(message, &cutFrom);
}

void CWaitingMessages::Front(std::size_t most, std::vector<LinkMessage>& out) const
{
    out.clear();
    for (const Waiting& waiting : m_items) {
        if (out.size() == most)
            break;
        if (waiting.message)
            out.push_back(waiting.message);
    }
}

// count is in messages; empty places on the way go uncounted. DropEmptyFront then clears those
// left in front, so the first place holds a message unless the queue is empty.
void CWaitingMessages::PopFront(std::size_t count)
{
    while (count > 0 && !m_items.empty()) {
        Waiting& waiting = m_items.front();
        if (waiting.message) {
            Remove(waiting);
            --count;
        }
        m_items.pop_front();
        ++m_frontSeq;
    }
    DropEmptyFront(true);
}

// Works from the newest back, and each sees a message before Remove empties its place. The result
// counts messages, not places.
std::size_t CWaitingMessages::PopAllButFront(const std::function<void(const CLinkMessage&)>& each)
{
    std::size_t taken = 0;
    while (m_items.size() > 1) {
        Waiting& waiting = m_items.back();
        if (waiting.message) {
            each(*waiting.message);
            Remove(waiting);
            ++taken;
        }
        m_items.pop_back();
    }
    return taken;
}

// Unlike PopAllButFront this leaves empty places, since messages behind them keep their numbers;
// the places go once they reach the front.
std::size_t CWaitingMessages::PopQuotesButFront(const std::function<void(const CLinkMessage&)>& each)
{
    std::size_t taken = 0;
    for (std::size_t i = 1; i < m_items.size(); ++i) {
        Waiting& waiting = m_items[i];
        if (!waiting.message || !IsQuote(*waiting.message))
            continue;
        each(*waiting.message);
        Remove(waiting);
        ++taken;
    }
    return taken;
}

void CWaitingMessages::ForEach(const std::function<void(const CLinkMessage&)>& each) const
{
    for (const Waiting& waiting : m_items)
        if (waiting.message)
            each(*waiting.message);
}
