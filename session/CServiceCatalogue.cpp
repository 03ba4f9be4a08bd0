/*
 * Keeps the service types and servers in maps ordered by id and hands out plain pointers to what
 * those maps own. Services live inside their types, so finding one by id goes through a hash index
 * that is dropped on a change and built again on the next look-up. The same maps drive two walks:
 * one sends held states and running services' data to peers that lost them, the other sets started
 * types choosing servers again. Both depend on ascending id order or on copied ids, because the
 * work they start can reach back into the catalogue.
 */
#include "session/CServiceCatalogue.h"

#include "foundation/thread/CThreadMark.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "session/SessionPeers.h"

CServiceCatalogue::CServiceCatalogue() = default;

CServiceCatalogue::~CServiceCatalogue()
{
    // A service's destructor calls Changed(), so the types go while the flag it writes is still
    // alive.
    m_types.clear();
    m_servers.clear();
}

CServer* CServiceCatalogue::FindServer(int serverId)
{
    TP_CHECK_UI_THREAD();
    // An entry holding a null pointer gives the same answer as a missing id.
    auto found = m_servers.find(serverId);
    return found != m_servers.end() ? found->second.get() : nullptr;
}

CServiceType* CServiceCatalogue::FindServiceType(int typeId)
{
    TP_CHECK_UI_THREAD();
    auto found = m_types.find(typeId);
    return found != m_types.end() ? found->second.get() : nullptr;
}

void CServiceCatalogue::RebuildIndex()
{
    m_index.clear();
    for (auto& [typeId, type] : m_types) {
        if (!type)
            continue;
        for (auto& [serviceId, service] : type->m_mapService)
            if (service)
                m_index.emplace(serviceId, service.get()); // the first type keeps it
    }
    m_indexValid = true;
}

CBaseService* CServiceCatalogue::GetService(int serviceId)
{
    TP_CHECK_UI_THREAD();
    // The index holds raw pointers, so the flag is checked before the search; a stale entry could
    // point to a destroyed service.
    if (!m_indexValid)
        RebuildIndex();
    auto found = m_index.find(serviceId);
    if (found != m_index.end())
        return found->second;
    // A service entered into a type's map without the catalogue: found the long way.
    for (auto& [typeId, type] : m_types) {
        if (!type)
            continue;
        auto inType = type->m_mapService.find(serviceId);
        if (inType != type->m_mapService.end() && inType->second) {
            // Only marks the index stale: this call answers from the map, and the next one
            // rebuilds.
            m_indexValid = false;
            return inType->second.get();
        }
    }
    return nullptr;
}

CBaseService* CServiceCatalogue::GetServiceByLabel(std::string_view label)
{
    TP_CHECK_UI_THREAD();
    for (auto& [typeId, type] : m_types) {
        if (!type)
            continue;
        for (auto& [serviceId, service] : type->m_mapService)
            if (service && service->m_strLabel == label)
                return service.get();
    }
    return nullptr;
}

CBaseService* CServiceCatalogue::GetStartedServiceByLabel(std::string_view label)
{
    TP_CHECK_UI_THREAD();
    for (auto& [typeId, type] : m_types) {
        if (!type)
            continue;
        // Running is part of the match, so a stopped service does not hide a running one with the
        // same label further on.
        for (auto& [serviceId, service] : type->m_mapService)
            if (service && service->m_bRunning && service->m_strLabel == label)
                return service.get();
    }
    return nullptr;
}

void CServiceCatalogue::TryServersAgain()
{
    TP_CHECK_UI_THREAD();
    // Servers come first because ChooseServer passes over those still backing off.
    for (auto& [id, server] : m_servers)
        if (server)
            server->TryAgainNow();
    // Each started type begins a new cycle of its servers, the new way (what
    // failed the replaced way tells nothing of it): one still on its server
    // counts that server as the cycle's first; one that waits chooses now. A
    // type may start a session that changes the maps: walk the ids.
    for (int typeId : ServiceTypeIds()) {
        // Looked up afresh, since an earlier type's Reconnect may have removed this one.
        auto* type = FindServiceType(typeId);
        if (!type || !type->m_bStarted)
            continue;
        // Must precede Reconnect: with three candidates and three attempts counted, ChooseServer
        // would treat the cycle as exhausted and could report it as failed.
        type->ForgetTried();
        if (type->m_nCurServer == 0)
            type->Reconnect();
    }
}

void CServiceCatalogue::MakeWhole(int target, link_loss::PeerLoss lost)
{
    TP_CHECK_UI_THREAD();
    if (target != kEveryPeer) {
        // Without a server or service there is no context, and nothing is begun for the peer.
        if (SessionContext* context = AnyContext())
            m_peersMadeWhole.Begin(*context, target, lost);
        return;
    }
    if ((lost & link_loss::kLostStates) != 0)
        ResendSessionStates(target);
    for (auto& [typeId, type] : m_types) {
        if (!type)
            continue;
        for (auto& [serviceId, service] : type->m_mapService)
            if (service && service->m_bRunning)
                service->MakeWhole(target, lost);
    }
}

SessionContext* CServiceCatalogue::AnyContext()
{
    for (const auto& [serverId, server] : m_servers)
        if (server)
            return &server->Context();
    for (auto& [typeId, type] : m_types)
        if (type)
            for (auto& [serviceId, service] : type->m_mapService)
                if (service)
                    return &service->Context();
    return nullptr;
}

void CServiceCatalogue::ResendSessionStates(int target)
{
    // The sessions share their context: its states go once.
    SessionContext* context = nullptr;
    bool userRecordSent = false;
    for (const auto& [serverId, server] : m_servers) {
        if (!server)
            continue;
        context = &server->Context();
        // One server is enough: flags 0, 1, 0 give true.
        userRecordSent = userRecordSent || server->m_bUserRecordSent != 0;
    }
    if (context)
        CServer::ResendStates(*context, target, userRecordSent);
}

std::vector<int> CServiceCatalogue::ServiceTypeIds() const
{
    TP_CHECK_UI_THREAD();
    std::vector<int> ids;
    ids.reserve(m_types.size());
    for (const auto& [id, type] : m_types)
        ids.push_back(id);
    return ids;
}

CServiceType& CServiceCatalogue::AddServiceType(std::unique_ptr<CServiceType> type)
{
    TP_CHECK_UI_THREAD();
    // The id is read before the move empties the argument, which must not be null.
    auto& slot = m_types[type->m_nID];
    slot = std::move(type);
    // Replacing a type destroys its services, whose pointers the index may still hold.
    m_indexValid = false;
    return *slot;
}

CServer& CServiceCatalogue::AddServer(std::unique_ptr<CServer> server)
{
    TP_CHECK_UI_THREAD();
    auto& slot = m_servers[server->m_nServerID];
    slot = std::move(server);
    return *slot;
}

void CServiceCatalogue::Clear()
{
    TP_CHECK_UI_THREAD();
    // Goes first, while the services it tells about the forgotten peers still exist.
    m_peersMadeWhole.ForgetAll();
    m_types.clear();
    m_servers.clear();
    m_runServers.clear();
    m_indexValid = false;
}
