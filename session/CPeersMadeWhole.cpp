#include "session/CPeersMadeWhole.h"

#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "hostlink/wire/CForwardingHostSender.h"
#include "session/CBaseService.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

std::uint32_t Bit(int slot)
{
    return std::uint32_t{1} << (static_cast<unsigned>(slot) & 31u);
}

// Each service of `catalogue` (running ones only when `running`), in
// ascending type and service id.
template <class Each> void ForEachService(CServiceCatalogue& catalogue, bool running, Each&& each)
{
    for (auto& [typeId, type] : catalogue.Types()) {
        if (!type)
            continue;
        for (auto& [serviceId, service] : type->m_mapService)
            if (service && (!running || service->m_bRunning))
                each(*service);
    }
}

// Marks a peer as being sent to for its length, however it ends (nothing
// ends the peer meanwhile); what it was before comes back.
class CBusy
{
public:
    explicit CBusy(bool& busy) : m_busy(busy), m_was(std::exchange(busy, true)) {}
    ~CBusy() { m_busy = m_was; }
    CBusy(const CBusy&) = delete;
    CBusy& operator=(const CBusy&) = delete;

private:
    bool& m_busy;
    const bool m_was;
};

} // namespace

// For the length of a service's ResendStates: the context's host sender,
// holding every message to the peer in its order (the rest goes on to the
// link at once). A piece the service would send the peer meanwhile waits: the
// peer takes nothing more while its states are held.
class CPeersMadeWhole::CHolding final : public CForwardingHostSender
{
public:
    CHolding(SessionContext& context, int slot, std::deque<Held>& held)
        : CForwardingHostSender(HostPayload::HostSenderOf(context)), m_slot(slot), m_held(held),
          m_inFront(context, *this)
    {}
    CHolding(const CHolding&) = delete;
    CHolding& operator=(const CHolding&) = delete;

    int Send(std::span<HostMessage> messages) override
    {
        int sent = 0;
        for (HostMessage& message : messages) {
            if (message.target != m_slot) {
                sent += Host().Send(message);
                continue;
            }
            Held held;
            held.kind = message.post.kind;
            if (message.form == HostMessage::Form::kShare)
                held.shared = message.shared;
            else if (message.form == HostMessage::Form::kOwn)
                held.bytes = std::move(message.owned);
            else
                held.bytes = std::string(message.view);
            m_held.push_back(std::move(held));
            ++sent;
        }
        return sent;
    }
    using IHostSender::Send;
    // The held peer takes nothing more; any other, as the host says.
    bool PeerTakes(int slot, std::int64_t bytes) const override
    {
        return slot != m_slot && Host().PeerTakes(slot, bytes);
    }

private:
    const int m_slot;
    std::deque<Held>& m_held;
    const HostPayload::CHostInFront m_inFront; // last: it leaves first
};

CPeersMadeWhole::CPeersMadeWhole(CServiceCatalogue& catalogue) : m_catalogue(catalogue) {}

CPeersMadeWhole::~CPeersMadeWhole()
{
    if (m_watching && m_context)
        Host().ForgetClear(*this);
}

IHostSender& CPeersMadeWhole::Host() const
{
    return HostPayload::HostSenderOf(*m_context);
}

void CPeersMadeWhole::Begin(SessionContext& context, int slot, bool quotes, bool states)
{
    m_context = &context;
    try {
        Owe(slot, quotes, states);
    } catch (const std::exception& e) {
        LOG_LINE("slot %d: making it whole: %s", slot, e.what());
    }
    Drain(slot);
}

void CPeersMadeWhole::Owe(int slot, bool quotes, bool states)
{
    const auto [at, fresh] = m_peers.try_emplace(slot);
    Peer& peer = at->second;
    if (fresh)
        peer.sinceMs = SessionClock(*m_context).TickMs();
    const CBusy busy(peer.busy); // ends nothing until every service was asked
    if (quotes && (m_covered & Bit(slot)) == 0) {
        m_covered |= Bit(slot);
        Host().MakingWhole(slot, true);
    }
    peer.quotes = peer.quotes || quotes;
    const auto queued = [&](int id) {
        return std::find(peer.services.begin(), peer.services.end(), id) != peer.services.end();
    };
    // Every service's states, that of the service whose states go now too
    // (they went before this loss): it goes again once they are through.
    if (states) {
        peer.sessionStates = true;
        ForEachService(m_catalogue, true, [&](CBaseService& service) {
            if (!queued(service.m_nServiceID))
                peer.services.push_back(service.m_nServiceID);
        });
    }
    // A service whose states went, or owes none, owes its quotes now (again
    // from the first piece, when a loss joins what is under way); the one
    // whose states go now owes them once they are through, unless its states
    // go again (its quotes then follow them).
    if (peer.statesOf != 0)
        peer.quotesAfterStates = !queued(peer.statesOf) && (peer.quotesAfterStates || quotes);
    if (quotes)
        ForEachService(m_catalogue, true, [&](CBaseService& service) {
            if (service.m_nServiceID != peer.statesOf && !queued(service.m_nServiceID))
                service.MakeWhole(slot, true, false);
        });
}

void CPeersMadeWhole::Owed(int slot)
{
    const auto found = m_peers.find(slot);
    if (found != m_peers.end() && !found->second.busy)
        Watch(slot, CLinkWait::kPieceBytes);
}

void CPeersMadeWhole::Pace(SessionContext& context, int slot)
{
    m_context = &context;
    if (const auto [at, fresh] = m_peers.try_emplace(slot); fresh)
        at->second.sinceMs = SessionClock(context).TickMs();
    else if (at->second.busy)
        return; // its Drain goes on with them
    Drain(slot);
}

void CPeersMadeWhole::Drain(int slot)
{
    const auto found = m_peers.find(slot);
    if (found == m_peers.end())
        return;
    Peer& peer = found->second;
    std::int64_t wantBytes = 0;
    try {
        const CBusy busy(peer.busy);
        while (Step(slot, peer, wantBytes)) {
        }
    } catch (const std::exception& e) {
        LOG_LINE("slot %d: making it whole: %s", slot, e.what());
        wantBytes = CLinkWait::kPieceBytes; // tried again once it takes a piece
    }
    if (wantBytes > 0)
        Watch(slot, wantBytes);
    else
        Check(slot);
}

bool CPeersMadeWhole::Step(int slot, Peer& peer, std::int64_t& wantBytes)
{
    // The states held, in order, each as the peer takes it.
    if (!peer.held.empty()) {
        Held& front = peer.held.front();
        if (!Host().PeerTakes(slot, front.Size())) {
            wantBytes = front.Size();
            return false;
        }
        Held held = std::move(front);
        peer.held.pop_front();
        const HostPost post{held.kind, {}, {}};
        Host().Send(held.shared ? HostMessage::Share(std::move(held.shared), post, slot)
                                : HostMessage::Own(std::move(held.bytes), post, slot));
        return true;
    }
    // Then that service's market finance, before its market's pieces.
    if (peer.statesOf != 0) {
        CBaseService* service = m_catalogue.GetService(peer.statesOf);
        if (!service || !service->m_bRunning || !service->m_mktFinancePieces.WaitsFor(slot)) {
            peer.statesOf = 0;
            if (std::exchange(peer.quotesAfterStates, false) && service && service->m_bRunning)
                service->MakeWhole(slot, true, false);
            return true;
        }
        if (!Host().PeerTakes(slot, CLinkWait::kPieceBytes)) {
            wantBytes = CLinkWait::kPieceBytes;
            return false;
        }
        service->m_mktFinancePieces.SendPieceTo(slot);
        return true;
    }
    // The next states are held: a service's, then (when they are owed) its
    // quotes begin, its market's pieces owed.
    if (peer.sessionStates || !peer.services.empty()) {
        CHolding holding(*m_context, slot, peer.held);
        if (peer.sessionStates) {
            peer.sessionStates = false;
            m_catalogue.ResendSessionStates(slot);
            return true;
        }
        peer.statesOf = peer.services.front();
        peer.services.erase(peer.services.begin());
        if (CBaseService* service = m_catalogue.GetService(peer.statesOf); service && service->m_bRunning)
            service->MakeWhole(slot, peer.quotes, true);
        return true;
    }
    // The services' pieces, one service after another.
    CBaseService* next = NextOwing(slot, peer);
    if (!next)
        return false;
    if (!Host().PeerTakes(slot, CLinkWait::kPieceBytes)) {
        wantBytes = CLinkWait::kPieceBytes;
        return false;
    }
    peer.lastServed = next->m_nServiceID;
    next->m_peerSnapshots.SendPiece(slot);
    return true;
}

CBaseService* CPeersMadeWhole::NextOwing(int slot, const Peer& peer)
{
    CBaseService *first = nullptr, *after = nullptr;
    ForEachService(m_catalogue, true, [&](CBaseService& service) {
        if (!service.m_peerSnapshots.Owes(slot))
            return;
        if (!first)
            first = &service;
        if (!after && service.m_nServiceID > peer.lastServed)
            after = &service;
    });
    return after ? after : first;
}

void CPeersMadeWhole::OnLinkClear()
{
    m_watching = false;
    std::vector<int> peerSlots;
    for (const auto& [slot, peer] : m_peers)
        peerSlots.push_back(slot);
    for (const int slot : peerSlots)
        Drain(slot);
}

bool CPeersMadeWhole::OwesAny(int slot)
{
    bool owed = false;
    ForEachService(m_catalogue, true, [&](CBaseService& service) {
        owed = owed || service.m_peerSnapshots.Owes(slot) || service.m_mktFinancePieces.WaitsFor(slot);
    });
    return owed;
}

void CPeersMadeWhole::Check(int slot)
{
    const auto found = m_peers.find(slot);
    if (found == m_peers.end())
        return;
    const Peer& peer = found->second;
    if (peer.busy || peer.sessionStates || !peer.services.empty() || !peer.held.empty() ||
        peer.statesOf != 0 || OwesAny(slot))
        return;
    End(slot);
}

void CPeersMadeWhole::End(int slot)
{
    const auto found = m_peers.find(slot);
    if (found == m_peers.end())
        return;
    const std::int64_t lasted = SessionClock(*m_context).TickMs() - found->second.sinceMs;
    Forget(slot);
    LOG_LINE("slot %d is whole after %lld ms: it holds every state and quote it was owed", slot,
             static_cast<long long>(lasted));
}

void CPeersMadeWhole::Watch(int slot, std::int64_t bytes)
{
    m_watching = true;
    Host().WatchPeer(*this, slot, bytes);
}

void CPeersMadeWhole::Forget(int slot)
{
    m_peers.erase(slot);
    ForEachService(m_catalogue, false, [&](CBaseService& service) {
        service.m_peerSnapshots.Forget(slot);
        service.m_mktFinancePieces.Forget(slot);
    });
    if (!m_context)
        return; // nobody was made whole yet: none is covered or watched
    if ((m_covered & Bit(slot)) != 0) {
        m_covered &= ~Bit(slot);
        Host().MakingWhole(slot, false);
    }
    if (m_peers.empty() && m_watching) {
        m_watching = false;
        Host().ForgetClear(*this);
    }
}

void CPeersMadeWhole::ForgetAll()
{
    while (!m_peers.empty())
        Forget(m_peers.begin()->first);
}
