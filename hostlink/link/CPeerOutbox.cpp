#include "hostlink/link/CPeerOutbox.h"

#include "foundation/core/DebugCheck.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "hostlink/link/BacklogMark.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/wire/HostMessages.h"

#include <algorithm>
#include <utility>

CPeerOutbox::CPeerOutbox(int slot, CLinkBudget& budget, CLinkMemory& memory, CPeerSignals::Slot& peerSignals,
                         DropNote dropped)
    : m_slot(slot), m_budget(&budget), m_signals(peerSignals), m_dropNote(std::move(dropped)),
      m_waiting(
          [this](const CLinkMessage& message, const CLinkMessage* cutFrom) { Counted(message, cutFrom); },
          &memory)
{}

void CPeerOutbox::Open(const PeerSlot& peer, std::int64_t now, bool told)
{
    if (!Empty())
        return;
    m_peer = peer;
    m_sinceMs = now;
    m_stallTold = told;
}

namespace {

const char* const kOwedReason = "it lost quote records already: its stocks' newest state goes once it reads";

} // namespace

std::string CPeerOutbox::Refuses(std::int64_t held, HostPostKind kind) const
{
    if (m_givenUp) // no copies: what it loses is made whole once it reads
        return FormatString("it took nothing for %d ms and is given up until it reads",
                            link_send::kStallGiveUpMs);
    if (kind == HostPostKind::kQuote && OwesQuotes())
        return kOwedReason;
    const std::int64_t most = m_budget->MaxWaitingBytesOfOne();
    if (Bytes() + held > most)
        return FormatString("it stopped reading and %lld bytes wait for it already",
                            static_cast<long long>(most));
    return {};
}

bool CPeerOutbox::Offer(const LinkMessage& message, std::int64_t now, std::size_t written)
{
    TP_DEBUG_CHECK(written == 0 || Empty());
    // One the peer holds the start of waits whatever the rules: dropped, the
    // next write would begin anew on a new connection, and what the old one
    // carries would still reach the peer, behind the part it is owed.
    const bool kept = written > 0;
    std::string refused = kept ? std::string() : Refuses(message->Held(), message->Kind());
    if (refused.empty() && !kept && !m_budget->FitsWaiting(*message))
        refused =
            FormatString("%lld bytes wait for the peers that stopped reading already",
                         static_cast<long long>(m_budget->WaitingBytes() - m_budget->MakeGoodWaitingBytes()));
    if (!refused.empty()) {
        Told(*message, refused);
        UpdateCongestion(now); // a quote record it lost drops those waiting
        return false;
    }
    if (Empty())
        m_frontWritten = written;
    m_budget->Wait(*message);
    m_waiting.Push(message, m_frontWritten > 0);
    UpdateCongestion(now);
    return true;
}

void CPeerOutbox::Counted(const CLinkMessage& message, const CLinkMessage* cutFrom)
{
    // Only the messages that come or go after their Offer: a frame cut to what
    // stays comes in place of the one it was cut from, in its room.
    if (cutFrom)
        m_budget->Wait(message);
    else
        m_budget->Unwait(message);
}

void CPeerOutbox::Wrote(std::size_t count, std::size_t partial, std::int64_t now)
{
    if (count > 0 || partial > m_frontWritten) {
        m_sinceMs = now;
        m_readSinceCongested = true;
    }
    Release(count);
    m_frontWritten = Empty() ? 0 : partial;
}

void CPeerOutbox::Release(std::size_t count)
{
    TP_DEBUG_CHECK(count <= Size());
    count = std::min(count, Size());
    if (count == 0)
        return;
    if (m_givenUp) {
        m_givenUp = false; // it read again, or it is gone
        m_budget->Unpark(*m_waiting.Front());
    }
    m_waiting.PopFront(count);
    m_frontWritten = 0;
    const std::int64_t now = m_budget->NowMs();
    if (Empty())
        m_emptiedMs = now;
    UpdateCongestion(now);
}

bool CPeerOutbox::GiveUpDue(std::int64_t now) const
{
    return !m_givenUp && !Empty() && now - m_sinceMs >= link_send::kStallGiveUpMs;
}

std::size_t CPeerOutbox::GiveUp(std::int64_t now)
{
    if (Empty())
        return 0;
    LOG_ERROR("slot %d (process %u) took nothing for %d ms: its messages are dropped until it reads again, "
              "and what it lost is made good then",
              m_slot, m_peer.processId, link_send::kStallGiveUpMs);
    // The first one stays: the peer may have part of it, and its write tells
    // when the peer reads again.
    const std::string reason = FormatString("it took nothing for %d ms", link_send::kStallGiveUpMs);
    m_givenUp = true; // congested from the moment it is given up
    const std::size_t dropped =
        m_waiting.PopAllButFront([&](const CLinkMessage& message) { Told(message, reason); });
    UpdateCongestion(now);
    m_budget->Park(*m_waiting.Front());
    EndDropRun();
    return dropped;
}

std::size_t CPeerOutbox::DropAll(const std::string& reason)
{
    const std::size_t count = Size();
    if (!reason.empty())
        m_waiting.ForEach([&](const CLinkMessage& message) { Told(message, reason); });
    Release(count);
    return count;
}

void CPeerOutbox::UpdateCongestion(std::int64_t now)
{
    const bool was = Congested();
    bool congested = false;
    if (m_givenUp)
        congested = true;
    else if (Empty())
        m_pastMarkMs = -1;
    else if (was && Bytes() <= link_congestion::kCongestedOffBytes && !m_readSinceCongested)
        congested = true; // down to the lower mark, but it took nothing since
    else
        congested = BacklogMark::Passed(was, Bytes(), link_congestion::kCongestedAtOnceBytes, m_pastMarkMs,
                                        [now] { return now; });
    if (congested != was) {
        m_readSinceCongested = false;
        m_signals.congested.store(congested, std::memory_order_relaxed);
    }
    if (OwesQuotes())
        DropQuotes(kOwedReason);
    m_signals.waitingBytes.store(Bytes(), std::memory_order_relaxed);
}

void CPeerOutbox::DropQuotes(const std::string& reason)
{
    // The front one stays: the peer may have part of it, and its write tells
    // when the peer reads again.
    if (QuoteBytes() == 0 || Size() < 2)
        return;
    m_waiting.PopQuotesButFront([&](const CLinkMessage& message) { Told(message, reason); });
}

void CPeerOutbox::NoteDropped(const PeerSlot& peer, std::string_view message, const HostPost& post,
                              const std::string& reason)
{
    if (post.kind == HostPostKind::kAnswer) {
        // Its own line each time: whoever asked is to be found.
        LOG_ERROR("%s of %zu bytes to slot %d (process %u) dropped: %s",
                  CPeerSignals::NameOf(message, post).c_str(), message.size(), m_slot, peer.processId,
                  reason.c_str());
        return;
    }
    DropRun& run = m_run;
    if (run.count == 0 || run.reason != reason) {
        EndDropRun();
        LOG_ERROR("%s of %zu bytes to slot %d (process %u) dropped: %s",
                  CPeerSignals::NameOf(message, post).c_str(), message.size(), m_slot, peer.processId,
                  reason.c_str());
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

void CPeerOutbox::Reset()
{
    m_run = DropRun{};
    m_emptiedMs = -1;
    m_signals.waitingBytes.store(Bytes(), std::memory_order_relaxed);
    m_signals.StopMending();
}
