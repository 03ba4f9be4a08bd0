#include "session/CPeersMadeWhole.h"

#include "foundation/core/Clock.h"
#include "foundation/core/DebugCheck.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CThreadMark.h"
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
#include <vector>

namespace {

std::uint32_t Bit(int slot)
{
    return std::uint32_t{1} << (static_cast<unsigned>(slot) & 31u);
}

// Marks the length of a call into the services: what they do for it never
// tells the make-good back (CPeersMadeWhole::Owed checks it).
class CAsking
{
public:
    explicit CAsking(bool& asking) : m_asking(asking), m_was(std::exchange(asking, true)) {}
    ~CAsking() { m_asking = m_was; }
    CAsking(const CAsking&) = delete;
    CAsking& operator=(const CAsking&) = delete;

private:
    bool& m_asking;
    bool m_was;
};

// Each running service of `catalogue`, in ascending type and service id.
template <class Each> void ForEachRunning(CServiceCatalogue& catalogue, Each&& each)
{
    for (auto& [typeId, type] : catalogue.Types()) {
        if (!type)
            continue;
        for (auto& [serviceId, service] : type->m_mapService)
            if (service && service->Runs())
                each(*service);
    }
}

} // namespace

// For the length of a service's ResendStates: the context's host sender,
// holding every message to the peer in its order (the rest goes on to the
// link at once).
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

void CPeersMadeWhole::Begin(SessionContext& context, int slot, link_loss::PeerLoss lost)
{
    TP_CHECK_UI_THREAD();
    m_context = &context;
    m_serviceBuilt = false; // a turn of its own
    try {
        Owe(slot, lost);
    } catch (const std::exception& e) {
        LOG_LINE("slot %d: making it whole: %s", slot, e.what());
    }
    Drain(slot);
}

void CPeersMadeWhole::Owe(int slot, link_loss::PeerLoss lost)
{
    const auto [at, fresh] = m_peers.try_emplace(slot);
    Peer& peer = at->second;
    if (fresh)
        peer.sinceMs = SessionClock(*m_context).TickMs();
    // Every service's states, and the sessions', after those owed already
    // (those going now go again).
    if ((lost & link_loss::kLostStates) != 0) {
        const auto owe = [&](int of) {
            if (std::find(peer.due.begin(), peer.due.end(), of) == peer.due.end())
                peer.due.push_back(of);
        };
        owe(kSessions);
        ForEachRunning(m_catalogue, [&](CBaseService& service) { owe(service.Id()); });
    }
    // Every service's quotes, from the first piece: they go once every state
    // owed went.
    if ((lost & link_loss::kLostQuotes) != 0) {
        if ((m_covered & Bit(slot)) == 0) {
            m_covered |= Bit(slot);
            Host().MakingWhole(slot, true);
        }
        const CAsking asking(m_asking);
        ForEachRunning(m_catalogue, [&](CBaseService& service) { service.OweQuotesTo(slot); });
    }
}

void CPeersMadeWhole::Owed(SessionContext& context, int slot)
{
    TP_CHECK_UI_THREAD();
    TP_DEBUG_CHECK(!m_asking); // what it asks of a service tells it nothing back
    m_context = &context;
    if (const auto [at, fresh] = m_peers.try_emplace(slot); fresh)
        at->second.sinceMs = SessionClock(context).TickMs();
    Watch(slot, CLinkWait::kPieceBytes);
}

void CPeersMadeWhole::Drain(int slot)
{
    const auto found = m_peers.find(slot);
    if (found == m_peers.end())
        return;
    std::int64_t wantBytes = 0;
    Step step = Step::kSent;
    try {
        while (step == Step::kSent)
            step = Next(slot, found->second, wantBytes);
    } catch (const std::exception& e) {
        LOG_LINE("slot %d: making it whole: %s", slot, e.what());
        step = Step::kWaits; // tried again once it takes a piece
        wantBytes = CLinkWait::kPieceBytes;
    }
    if (step == Step::kWhole) {
        End(slot);
        return;
    }
    if (step == Step::kHeldBack)
        return; // watched once the states held went (ReleaseHold)
    if (m_holder == slot && std::any_of(m_peers.begin(), m_peers.end(), [this](const auto& other) {
            return other.second.heldBack && Host().PeerTakes(other.first, CLinkWait::kPieceBytes);
        })) {
        // Its peer takes no more, and one held back would: that one goes on,
        // and this one's service's states go again from the first once it
        // holds them again.
        Peer& peer = found->second;
        const int of = std::get<States>(peer.stage).of;
        std::erase(peer.due, of);
        peer.due.push_front(of);
        peer.stage = Pieces{};
        ReleaseHold(slot);
    }
    Watch(slot, wantBytes);
}

CPeersMadeWhole::Step CPeersMadeWhole::Next(int slot, Peer& peer, std::int64_t& wantBytes)
{
    if (auto* states = std::get_if<States>(&peer.stage))
        return SendHeldOrFinance(slot, peer, *states, wantBytes);
    if (!peer.due.empty()) {
        // One peer's states held at a time, and only while its peer reads.
        peer.heldBack = m_holder != -1 && m_holder != slot;
        if (peer.heldBack)
            return Step::kHeldBack;
        if (!BuildsNow(peer)) {
            wantBytes = CLinkWait::kPieceBytes; // the next turn
            return Step::kWaits;
        }
        if (!Takes(slot, CLinkWait::kPieceBytes, wantBytes))
            return Step::kWaits;
        HoldStates(slot, peer);
        return Step::kSent;
    }
    auto& pieces = std::get<Pieces>(peer.stage);
    CBaseService* next = NextOwing(slot, pieces.lastServed);
    if (!next)
        return Step::kWhole;
    if (!Takes(slot, CLinkWait::kPieceBytes, wantBytes))
        return Step::kWaits;
    pieces.lastServed = next->Id();
    const CAsking asking(m_asking);
    next->SendPieceTo(slot);
    return Step::kSent;
}

// The states held, in order, each as the peer takes it; then that service's
// market finance, before any market's pieces.
CPeersMadeWhole::Step CPeersMadeWhole::SendHeldOrFinance(int slot, Peer& peer, States& states,
                                                         std::int64_t& wantBytes)
{
    if (!states.held.empty()) {
        Held& front = states.held.front();
        if (!Takes(slot, front.Size(), wantBytes))
            return Step::kWaits;
        Held held = std::move(front);
        states.held.pop_front();
        if (states.held.empty())
            ReleaseHold(slot);
        const HostPost post{held.kind, {}, {}};
        Host().Send(held.shared ? HostMessage::Share(std::move(held.shared), post, slot)
                                : HostMessage::Own(std::move(held.bytes), post, slot));
        return Step::kSent;
    }
    CBaseService* service = states.of == kSessions ? nullptr : Running(states.of);
    if (!service || !service->OwesFinanceTo(slot)) {
        peer.stage = Pieces{};
        return Step::kSent;
    }
    if (!Takes(slot, CLinkWait::kPieceBytes, wantBytes))
        return Step::kWaits;
    const CAsking asking(m_asking);
    service->SendPieceTo(slot);
    return Step::kSent;
}

bool CPeersMadeWhole::BuildsNow(const Peer& peer) const
{
    return peer.due.front() == kSessions || !m_serviceBuilt;
}

// The next states owed are held: the sessions', or a service's (with its
// quotes from the first piece again when its states carry them).
void CPeersMadeWhole::HoldStates(int slot, Peer& peer)
{
    States states{peer.due.front(), {}};
    peer.due.pop_front();
    {
        const CAsking asking(m_asking);
        CHolding holding(*m_context, slot, states.held);
        if (states.of == kSessions) {
            m_catalogue.ResendSessionStates(slot);
        } else if (CBaseService* service = Running(states.of)) {
            m_serviceBuilt = true;
            service->SendStatesTo(slot);
        }
    }
    if (!states.held.empty())
        m_holder = slot;
    peer.stage = std::move(states);
}

void CPeersMadeWhole::ReleaseHold(int slot)
{
    if (m_holder != slot)
        return;
    m_holder = -1;
    for (auto& [other, peer] : m_peers) {
        if (!peer.heldBack)
            continue;
        peer.heldBack = false;
        Watch(other, CLinkWait::kPieceBytes);
    }
}

std::int64_t CPeersMadeWhole::HeldBytes() const
{
    std::int64_t bytes = 0;
    for (const auto& [slot, peer] : m_peers)
        if (const auto* states = std::get_if<States>(&peer.stage))
            for (const Held& held : states->held)
                bytes += static_cast<std::int64_t>(held.bytes.capacity());
    return bytes;
}

bool CPeersMadeWhole::Takes(int slot, std::int64_t bytes, std::int64_t& wantBytes) const
{
    if (Host().PeerTakes(slot, bytes))
        return true;
    wantBytes = bytes;
    return false;
}

CBaseService* CPeersMadeWhole::Running(int id) const
{
    CBaseService* service = m_catalogue.GetService(id);
    return service && service->Runs() ? service : nullptr;
}

CBaseService* CPeersMadeWhole::NextOwing(int slot, int lastServed) const
{
    CBaseService *first = nullptr, *after = nullptr;
    ForEachRunning(m_catalogue, [&](CBaseService& service) {
        if (!service.OwesPiecesTo(slot))
            return;
        if (!first)
            first = &service;
        if (!after && service.Id() > lastServed)
            after = &service;
    });
    return after ? after : first;
}

void CPeersMadeWhole::OnLinkClear()
{
    TP_CHECK_UI_THREAD();
    m_watching = false;
    m_serviceBuilt = false; // a turn of its own
    std::vector<int> peerSlots;
    for (const auto& [slot, peer] : m_peers)
        peerSlots.push_back(slot);
    for (const int slot : peerSlots)
        Drain(slot);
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
    TP_CHECK_UI_THREAD();
    m_peers.erase(slot);
    ReleaseHold(slot);
    for (auto& [typeId, type] : m_catalogue.Types())
        if (type)
            for (auto& [serviceId, service] : type->m_mapService)
                if (service)
                    service->ForgetPeer(slot);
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
    TP_CHECK_UI_THREAD();
    while (!m_peers.empty())
        Forget(m_peers.begin()->first);
}
