// The index of the sessions' objects: the service types (each owning its
// services), the servers and the set of servers whose session has been
// started. The settings object fills it from the service list; sessions,
// service types, services and the maintenance steps find each other through
// it (SessionContext::catalogue). User-interface thread only (its look-ups,
// make-whole and filling check it, TP_CHECK_UI_THREAD).
#pragma once

#include "session/CPeersMadeWhole.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

class CBaseService;
class CServer;
class CServiceType;
struct SessionContext;

class CServiceCatalogue
{
public:
    using TypeMap = std::map<std::int32_t, std::unique_ptr<CServiceType>>;
    using ServerMap = std::map<std::int32_t, std::unique_ptr<CServer>>;

    CServiceCatalogue();
    // The types (and their services) go before the servers.
    ~CServiceCatalogue();
    CServiceCatalogue(const CServiceCatalogue&) = delete;
    CServiceCatalogue& operator=(const CServiceCatalogue&) = delete;

    // --- look-ups (none creates anything; null when absent)
    CServer* FindServer(int serverId);
    CServiceType* FindServiceType(int typeId);
    // The service with the id in the first type (ascending id) that holds it.
    CBaseService* GetService(int serviceId);
    // The first service, in ascending type id and then service id, whose
    // label equals `label` byte for byte; the second form only among running
    // services.
    CBaseService* GetServiceByLabel(std::string_view label);
    CBaseService* GetStartedServiceByLabel(std::string_view label);
    std::vector<int> ServiceTypeIds() const;

    // --- a peer of the host link lost messages (`lost`) and reads again, or
    // joined it (both): the states the sessions hold go again
    // (CServer::ResendStates) when states were lost, and every running
    // service makes it whole (CBaseService::MakeWhole), in ascending type and
    // service id. `target`: the one peer owed them, made whole alone
    // (PeersMadeWhole), or -1 every peer, at once.
    void MakeWhole(int target, link_loss::PeerLoss lost);
    // The peer in `slot` left the link: nothing more is made whole for it.
    void ForgetPeer(int slot) { m_peersMadeWhole.Forget(slot); }
    CPeersMadeWhole& PeersMadeWhole() { return m_peersMadeWhole; }
    const CPeersMadeWhole& PeersMadeWhole() const { return m_peersMadeWhole; }

    // --- the way to the servers changed (the user saved a proxy): every server
    // that waits out its back-off may be tried at once, its next failure told
    // afresh; an attempt still under way the replaced way ends unheard and
    // starts again the new way; every started type begins a new cycle of its
    // servers, and one that waits for a server chooses one now among all of
    // them, rather than at the end of a wait of up to a minute.
    void TryServersAgain();

    // --- the run set: the ids of the servers whose session has been started
    std::set<int>& RunServers() { return m_runServers; }

    // --- filling (the settings object, the start-up or a test)
    // The maps themselves: whoever enters or removes a type or a service other
    // than through CServiceType::AddService calls Changed().
    TypeMap& Types() { return m_types; }
    ServerMap& Servers() { return m_servers; }
    // Enters a type (replacing one of the same id) and returns it.
    CServiceType& AddServiceType(std::unique_ptr<CServiceType> type);
    CServer& AddServer(std::unique_ptr<CServer> server);
    // The services changed: GetService builds its index again on next use.
    void Changed() { m_indexValid = false; }
    // Destroys the types (and their services) first, then the servers, and
    // empties the run set.
    void Clear();

private:
    friend class CPeersMadeWhole;

    void RebuildIndex();
    void ResendSessionStates(int target);
    // The sessions' context (of a server, else of a service); null when the
    // catalogue holds neither.
    SessionContext* AnyContext();

    TypeMap m_types;
    ServerMap m_servers;
    std::set<int> m_runServers;
    // Service id -> the service, built on first use after a change (a
    // service's destructor and CServiceType::AddService call Changed()).
    std::unordered_map<std::int32_t, CBaseService*> m_index;
    bool m_indexValid = false;
    // Declared last: it tells the services (above) of the peers it forgets.
    CPeersMadeWhole m_peersMadeWhole{*this};
};
