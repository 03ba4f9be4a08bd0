#include "hostlink/CPeerOutbox.h"

#include "foundation/core/DebugCheck.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CWorkItemPool.h"
#include "hostlink/CLinkBudget.h"
#include "hostlink/HostMessages.h"

#include <algorithm>

void CPeerOutbox::Open(const PeerSlot& peer, std::int64_t now, bool told)
{
    if (!m_items.empty())
        return;
    m_peer = peer;
    m_sinceMs = now;
    m_stallTold = told;
}

namespace {

bool IsQuote(const WorkItem& item)
{
    return CPeerOutbox::KindOf(item) == HostPostKind::kQuote;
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

std::string CPeerOutbox::Refuses(std::size_t size, HostPostKind kind) const
{
    if (m_givenUp) // no copies: what it loses is made whole once it reads
        return FormatString("it took nothing for %d ms and is given up until it reads", kStallGiveUpMs);
    const auto bytes = static_cast<std::int64_t>(size);
    if (kind == HostPostKind::kQuote) {
        if (Congested())
            return kCongestedReason;
        if (OwesQuotes())
            return kOwedReason;
        if (m_quoteBytes + bytes > kMaxWaitingQuoteBytes)
            return FormatString("it stopped reading and %lld bytes of quote records wait for it already: "
                                "its stocks' newest state goes once it reads",
                                static_cast<long long>(kMaxWaitingQuoteBytes));
    }
    const std::int64_t most = m_budget->MaxWaitingBytesOfOne();
    if (m_bytes + bytes > most)
        return FormatString("it stopped reading and %lld bytes wait for it already",
                            static_cast<long long>(most));
    return {};
}

void CPeerOutbox::Push(WorkItemPtr item, std::size_t written)
{
    TP_DEBUG_CHECK(written == 0 || m_items.empty());
    if (m_items.empty())
        m_frontWritten = written;
    const std::int64_t held = HeldBy(*item);
    m_bytes += held;
    if (IsQuote(*item))
        m_quoteBytes += held;
    m_items.push_back(std::move(item));
}

void CPeerOutbox::Front(std::size_t most, std::vector<std::string_view>& views,
                        std::vector<HostPost>& posts) const
{
    views.clear();
    posts.clear();
    for (const auto& item : m_items) {
        if (views.size() == most)
            break;
        views.emplace_back(item->bytes);
        posts.push_back(PostOf(*item));
    }
}

void CPeerOutbox::Wrote(std::size_t count, std::size_t partial, std::int64_t now)
{
    if (count > 0 || partial > m_frontWritten) {
        m_sinceMs = now;
        m_readSinceCongested = true;
    }
    Release(count);
    m_frontWritten = m_items.empty() ? 0 : partial;
}

void CPeerOutbox::Release(std::size_t count)
{
    TP_DEBUG_CHECK(count <= m_items.size());
    count = std::min(count, m_items.size());
    if (count == 0)
        return;
    std::int64_t bytes = 0;
    const std::int64_t parked = m_givenUp ? HeldBy(*m_items.front()) : 0;
    for (std::size_t i = 0; i < count; ++i)
        bytes += Pop(true);
    m_frontWritten = 0;
    if (m_givenUp) {
        m_givenUp = false; // it read again, or it is gone
        m_budget->NoteParked(-parked, -1);
    }
    Uncount(bytes, count);
}

bool CPeerOutbox::GiveUpDue(std::int64_t now) const
{
    return !m_givenUp && !m_items.empty() && now - m_sinceMs >= kStallGiveUpMs;
}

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
    m_budget->NoteParked(HeldBy(*m_items.front()), 1);
    EndDropRun();
    return dropped;
}

std::size_t CPeerOutbox::DropAll(const std::string& reason)
{
    const std::size_t count = m_items.size();
    for (const auto& item : m_items)
        if (!reason.empty())
            Told(*item, reason);
    Release(count);
    return count;
}

std::int64_t CPeerOutbox::Pop(bool front)
{
    WorkItemPtr& item = front ? m_items.front() : m_items.back();
    const std::int64_t held = HeldBy(*item);
    m_bytes -= held;
    if (IsQuote(*item))
        m_quoteBytes -= held;
    GiveBack(std::move(item));
    if (front)
        m_items.pop_front();
    else
        m_items.pop_back();
    return held;
}

void CPeerOutbox::GiveBack(WorkItemPtr item)
{
    if (!item->note.empty())
        std::string().swap(item->note);
    m_pool->Give(std::move(item));
}

void CPeerOutbox::Uncount(std::int64_t bytes, std::size_t count)
{
    if (count == 0)
        return;
    m_budget->Unwait(bytes, static_cast<int>(count));
    UpdateCongestion(m_budget->NowMs());
}

void CPeerOutbox::UpdateCongestion(std::int64_t now)
{
    const bool was = Congested();
    bool congested = was;
    if (m_givenUp) {
        congested = true;
    } else if (m_items.empty() || (m_bytes <= kCongestedOffBytes && (!was || m_readSinceCongested))) {
        m_pastMarkMs = -1;
        congested = false;
    } else if (m_bytes <= kCongestedOffBytes) {
        // Congested, and it took nothing since: it stays so.
    } else if (m_bytes >= kCongestedOnBytes || m_pastMarkMs >= 0) {
        // Past the mark, or between the marks after it: congested once it lasted.
        if (m_pastMarkMs < 0)
            m_pastMarkMs = now;
        congested = was || now - m_pastMarkMs >= kCongestedAfterMs || m_bytes >= kCongestedAtOnceBytes;
    }
    if (congested != was) {
        m_readSinceCongested = false;
        m_congested.store(congested, std::memory_order_relaxed);
    }
    if (congested)
        DropQuotes(kCongestedReason);
    else if (OwesQuotes())
        DropQuotes(kOwedReason);
}

void CPeerOutbox::DropQuotes(const std::string& reason)
{
    if (m_quoteBytes == 0 || m_items.size() < 2)
        return;
    // The front one stays: the peer may have part of it, and its write tells
    // when the peer reads again.
    std::deque<WorkItemPtr> kept;
    std::int64_t bytes = 0;
    std::size_t dropped = 0;
    kept.push_back(std::move(m_items.front()));
    m_items.pop_front();
    for (auto& item : m_items) {
        if (!IsQuote(*item)) {
            kept.push_back(std::move(item));
            continue;
        }
        Told(*item, reason);
        const std::int64_t held = HeldBy(*item);
        bytes += held;
        m_bytes -= held;
        m_quoteBytes -= held;
        GiveBack(std::move(item));
        ++dropped;
    }
    m_items.swap(kept);
    Uncount(bytes, dropped);
}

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
}
