/*
 * Queues the messages one peer has not taken yet and decides which are refused or dropped while it
 * does not read. Offer checks a message against the limits of this peer and the budget shared with
 * the others, then appends it; the sender reads the queue with Front and reports progress through
 * Wrote, which releases what went out. Byte counts kept here drive the congestion state, and
 * congestion in turn drops waiting quote records. GiveUp cuts a stalled queue down to its front
 * message, whose later write ends that state. Bytes leaving the queue must also go back to the
 * shared budget, which Uncount does.
 */
#include "hostlink/CPeerOutbox.h"

#include "foundation/core/DebugCheck.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "hostlink/BacklogMark.h"
#include "hostlink/CLinkBudget.h"
#include "hostlink/HostMessages.h"

#include <algorithm>

void CPeerOutbox::Open(const PeerSlot& peer, std::int64_t now, bool told)
{
    // A queue that still holds messages keeps its peer and its stall clock, so opening it again
    // cannot postpone the give-up.
    if (!m_items.empty())
        return;
    m_peer = peer;
    m_sinceMs = now;
    m_stallTold = told;
}

namespace {

bool IsQuote(const LinkMessage& message)
{
    return message->Kind() == HostPostKind::kQuote;
}

const char* const kCongestedReason = "it is congested: its stocks' newest state goes once it reads";
const char* const kOwedReason = "it lost quote records already: its stocks' newest state goes once it reads";

} // namespace

std::string CPeerOutbox::NameOf(std::string_view message, const HostPost& post)
{
    switch (post.kind) {
    case HostPostKind::kQuote:
        return "quote record";
    case HostPostKind::kState:
        return "state";
    case HostPostKind::kAnswer:
        return "answer to " + (post.request.empty() ? std::string("a request") : std::string(post.request));
    case HostPostKind::kOther:
        break;
    }
    return HostMessageKind(message);
}

// An empty result means the message may wait. Quote records face three further tests before the
// limit on all bytes; other kinds are refused only by the given-up state or that limit. Both sums
// include the new message, so one that lands exactly on a limit still passes.
std::string CPeerOutbox::Refuses(std::int64_t held, HostPostKind kind) const
{
    if (m_givenUp) // no copies: what it loses is made whole once it reads
        return FormatString("it took nothing for %d ms and is given up until it reads", kStallGiveUpMs);
    if (kind == HostPostKind::kQuote) {
        if (Congested())
            return kCongestedReason;
        if (OwesQuotes())
            return kOwedReason;
        if (m_quoteBytes + held > kMaxWaitingQuoteBytes)
            return FormatString("it stopped reading and %lld bytes of quote records wait for it already: "
                                "its stocks' newest state goes once it reads",
                                static_cast<long long>(kMaxWaitingQuoteBytes));
    }
    const std::int64_t most = m_budget->MaxWaitingBytesOfOne();
    if (m_bytes + held > most)
        return FormatString("it stopped reading and %lld bytes wait for it already",
                            static_cast<long long>(most));
    return {};
}

// `written` is how much of this message the peer already has, and may be non-zero only when the
// queue is empty, since only the front message can be partly sent. False means it was refused and
// nothing was queued.
bool CPeerOutbox::Offer(const LinkMessage& message, std::int64_t now, std::size_t written)
{
    TP_DEBUG_CHECK(written == 0 || m_items.empty());
    TP_DEBUG_CHECK(message->Owned());
    // One the peer holds the start of waits whatever the rules: dropped, the
    // next write would begin anew on a new connection, and what the old one
    // carries would still reach the peer, behind the part it is owed.
    const bool kept = written > 0;
    const std::int64_t held = message->Held();
    std::string refused = kept ? std::string() : Refuses(held, message->Kind());
    if (refused.empty()) {
        // A partly sent message is counted without asking, because it has to wait even when the
        // budget is full; any other needs Reserve to succeed. Either way the budget is charged
        // once, and Uncount later returns the same amount.
        if (kept)
            m_budget->Count(held, 1, CLinkBudget::Part::kWaiting);
        else if (!m_budget->Reserve(held, 1, CLinkBudget::Part::kWaiting))
            refused = FormatString("%lld bytes wait for the peers that stopped reading already",
                                   static_cast<long long>(m_budget->WaitingBytes()));
    }
    if (!refused.empty()) {
        Told(*message, refused);
        UpdateCongestion(now); // a quote record it lost drops those waiting
        return false;
    }
    if (m_items.empty())
        m_frontWritten = written;
    m_bytes += held;
    if (IsQuote(message))
        m_quoteBytes += held;
    m_items.push_back(message);
    // If this message makes the peer congested, a quote record behind the front is dropped again
    // right here; the result is still true.
    UpdateCongestion(now);
    return true;
}

// The messages stay queued and counted; only Wrote, with the number that went out completely,
// removes them.
void CPeerOutbox::Front(std::size_t most, std::vector<LinkMessage>& out) const
{
    out.clear();
    for (const auto& message : m_items) {
        if (out.size() == most)
            break;
        out.push_back(message);
    }
}

void CPeerOutbox::Wrote(std::size_t count, std::size_t partial, std::int64_t now)
{
    // Only progress restarts the stall clock. With 100 bytes of the front already written, a
    // report of (0, 100) changes nothing, while (0, 150) counts as reading. The flag is set before
    // Release because the congestion update in there looks at it.
    if (count > 0 || partial > m_frontWritten) {
        m_sinceMs = now;
        m_readSinceCongested = true;
    }
    Release(count);
    // Set after Release, which zeroes it for the removed front; `partial` belongs to the message
    // that is now first.
    m_frontWritten = m_items.empty() ? 0 : partial;
}

void CPeerOutbox::Release(std::size_t count)
{
    TP_DEBUG_CHECK(count <= m_items.size());
    count = std::min(count, m_items.size());
    if (count == 0)
        return;
    std::int64_t bytes = 0;
    // Read before the loop pops the front: while given up, that message is the one reported as
    // parked, and the same amount must be taken back below.
    const std::int64_t parked = m_givenUp ? m_items.front()->Held() : 0;
    for (std::size_t i = 0; i < count; ++i)
        bytes += Pop(true);
    m_frontWritten = 0;
    if (m_givenUp) {
        // Cleared before Uncount, whose congestion update would otherwise still see a given-up
        // peer and stay congested.
        m_givenUp = false; // it read again, or it is gone
        m_budget->NoteParked(-parked, -1);
    }
    Uncount(bytes, count);
}

bool CPeerOutbox::GiveUpDue(std::int64_t now) const
{
    return !m_givenUp && !m_items.empty() && now - m_sinceMs >= kStallGiveUpMs;
}

// Returns the number dropped, which leaves out the front message. If that is 0, Uncount does
// nothing, so the direct congestion update is what marks the peer then.
std::size_t CPeerOutbox::GiveUp(std::int64_t now)
{
    if (m_items.empty())
        return 0;
    LOG_ERROR("slot %d (process %u) took nothing for %d ms: its messages are dropped until it reads again, "
              "and what it lost is made good then",
              m_slot, m_peer.processId, kStallGiveUpMs);
    // The first one stays: the peer may have part of it, and its write tells
    // when the peer reads again.
    const std::string reason = FormatString("it took nothing for %d ms", kStallGiveUpMs);
    std::int64_t bytes = 0;
    const std::size_t dropped = m_items.size() - 1;
    while (m_items.size() > 1) {
        Told(*m_items.back(), reason);
        bytes += Pop(false);
    }
    m_givenUp = true;
    // Congested from the moment it is given up, before the counts show the drop.
    UpdateCongestion(now);
    Uncount(bytes, dropped);
    m_budget->NoteParked(m_items.front()->Held(), 1);
    EndDropRun();
    return dropped;
}

// Takes the front message too, unlike GiveUp. An empty reason drops everything without telling it.
std::size_t CPeerOutbox::DropAll(const std::string& reason)
{
    const std::size_t count = m_items.size();
    for (const auto& item : m_items)
        if (!reason.empty())
            Told(*item, reason);
    Release(count);
    return count;
}

// Adjusts only the counts of this queue. The caller adds up the returned bytes and passes them to
// Uncount once, after the last pop.
std::int64_t CPeerOutbox::Pop(bool front)
{
    LinkMessage& message = front ? m_items.front() : m_items.back();
    const std::int64_t held = message->Held();
    m_bytes -= held;
    if (IsQuote(message))
        m_quoteBytes -= held;
    if (front)
        m_items.pop_front();
    else
        m_items.pop_back();
    return held;
}

void CPeerOutbox::Uncount(std::int64_t bytes, std::size_t count)
{
    if (count == 0)
        return;
    m_budget->Unwait(bytes, static_cast<int>(count));
    UpdateCongestion(m_budget->NowMs());
}

// Can re-enter itself through DropQuotes and Uncount. That ends because a second pass finds no
// quote record behind the front, drops nothing, and Uncount returns at a count of 0.
void CPeerOutbox::UpdateCongestion(std::int64_t now)
{
    const bool was = Congested();
    bool congested = false;
    if (m_givenUp)
        congested = true;
    else if (m_items.empty())
        m_pastMarkMs = -1;
    else if (was && m_bytes <= kCongestedOffBytes && !m_readSinceCongested)
        congested = true; // down to the lower mark, but it took nothing since
    else
        congested = BacklogMark::Passed(was, m_bytes, m_pastMarkMs, [now] { return now; });
    if (congested != was) {
        // Cleared on a change in either direction, so only reading done after congestion began can
        // help to end it.
        m_readSinceCongested = false;
        m_congested.store(congested, std::memory_order_relaxed);
    }
    if (congested)
        DropQuotes(kCongestedReason);
    else if (OwesQuotes())
        DropQuotes(kOwedReason);
}

// Keeps the order of what remains: quote A, state, quote B, answer becomes quote A, state, answer.
void CPeerOutbox::DropQuotes(const std::string& reason)
{
    if (m_quoteBytes == 0 || m_items.size() < 2)
        return;
    // The front one stays: the peer may have part of it, and its write tells
    // when the peer reads again.
    std::deque<LinkMessage> kept;
    std::int64_t bytes = 0;
    std::size_t dropped = 0;
    kept.push_back(std::move(m_items.front()));
    m_items.pop_front();
    for (auto& message : m_items) {
        if (!IsQuote(message)) {
            kept.push_back(std::move(message));
            continue;
        }
        Told(*message, reason);
        const std::int64_t held = message->Held();
        bytes += held;
        m_bytes -= held;
        m_quoteBytes -= held;
        // Lets go of the message now, not when the old deque is destroyed, so this queue no longer
        // holds it when Uncount returns its bytes.
        message.reset();
        ++dropped;
    }
    // Must come before Uncount, whose congestion update works on m_items again.
    m_items.swap(kept);
    Uncount(bytes, dropped);
}

// Drops in a row for the same reason form a run: the first is logged in full, the rest are only
// counted. Five quote records and two states give one line at the start and one summary of 7 from
// EndDropRun. Answers neither join a run nor end it.
void CPeerOutbox::NoteDropped(const PeerSlot& peer, std::string_view message, const HostPost& post,
                              const std::string& reason)
{
    if (post.kind == HostPostKind::kAnswer) {
        // Its own line each time: whoever asked is to be found.
        LOG_ERROR("%s of %zu bytes to slot %d (process %u) dropped: %s", NameOf(message, post).c_str(),
                  message.size(), m_slot, peer.processId, reason.c_str());
        return;
    }
    DropRun& run = m_run;
    if (run.count == 0 || run.reason != reason) {
        EndDropRun();
        LOG_ERROR("%s of %zu bytes to slot %d (process %u) dropped: %s", NameOf(message, post).c_str(),
                  message.size(), m_slot, peer.processId, reason.c_str());
        run.reason = reason;
    }
    ++run.count; // the rest of the run told in its summary, by kind
    switch (post.kind) {
    case HostPostKind::kQuote:
        ++run.quotes;
        return;
    case HostPostKind::kState:
        ++run.states;
        return;
    case HostPostKind::kAnswer:
    case HostPostKind::kOther:
        break;
    }
    std::string kind = HostMessageKind(message);
    const auto same = std::find_if(run.others.begin(), run.others.end(),
                                   [&](const auto& counted) { return counted.first == kind; });
    if (same != run.others.end())
        ++same->second;
    else
        run.others.emplace_back(std::move(kind), 1);
}

void CPeerOutbox::EndDropRun()
{
    DropRun& run = m_run;
    // A run of one was fully told by its first line, so it gets no summary.
    if (run.count > 1) {
        std::string kinds;
        if (run.quotes > 0)
            kinds += FormatString("; %lld quote records, whose stocks' newest state goes once it reads",
                                  static_cast<long long>(run.quotes));
        if (run.states > 0)
            kinds +=
                FormatString("; %lld states, sent again once it reads", static_cast<long long>(run.states));
        for (const auto& [kind, count] : run.others)
            kinds += FormatString("; %s: %lld", kind.c_str(), static_cast<long long>(count));
        LOG_ERROR("%lld messages to slot %d dropped in all: %s%s", static_cast<long long>(run.count), m_slot,
                  run.reason.c_str(), kinds.c_str());
    }
    run = DropRun{};
}

// Forgets the run without logging its summary, unlike EndDropRun; the queue itself is left alone.
void CPeerOutbox::Reset()
{
    m_run = DropRun{};
}
