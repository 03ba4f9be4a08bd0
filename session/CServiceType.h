// A service type: one group of services of the service list. It owns its
// services, knows the servers that can serve it, chooses one of them at a time
// (fastest measured first, the preferred net type first among equals of kind,
// none that waits after failed sessions),
// joins or starts that server's session and sends its services' packets there.
// User-interface thread only.
#pragma once

#include "foundation/thread/CTimer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

class CBaseService;
struct SessionContext;

class CServiceType
{
public:
    // Chooses a server every second while the type is started without one.
    class CMyTimer : public CTimer
    {
    public:
        CServiceType* m_pType = nullptr;

    protected:
        void OnTimer() override;
    };

    static constexpr int kTimerPeriodMs = 1000;
    // The system group (never chosen by the start gate on its own) and the
    // type of the local partner services.
    static constexpr int kSystemGroup = -1;
    static constexpr int kLocalPartnerType = 8888;

    explicit CServiceType(SessionContext& context);
    virtual ~CServiceType();
    CServiceType(const CServiceType&) = delete;
    CServiceType& operator=(const CServiceType&) = delete;

    // Starts the type once: `serverId` above 0 connects to that server (a
    // server the catalogue does not hold is refused and the type chooses);
    // otherwise the type chooses. Its candidate servers tell their next
    // failure afresh (CServer::TellAfresh), unless it is the system group.
    void Start(int serverId);
    // Stops the type and its services and ends its market access on its server.
    void Stop();
    // CBaseService::Stop for every service, in id order.
    void StopServices();
    // When started: choose a server and connect when one was chosen.
    void Reconnect();
    // A new cycle of its servers begins: none counts as tried but the one it
    // is on (its attempt is the cycle's first).
    void ForgetTried()
    {
        m_nAttempts = 0;
        m_setTried.clear();
        if (m_nCurServer > 0) {
            m_nAttempts = 1;
            m_setTried.insert(m_nCurServer);
        }
    }
    // Sends one packet of a service over the chosen server's session; dropped
    // (0) unless the type is started and that session is connected.
    int Send(const void* data, int len);
    // Empties the choice (no server, none tried, no attempts) and starts the timer.
    void StartTimer();
    // Sets m_nCurServer to the next server to try, or to 0.
    void ChooseServer();
    // The line of a cycle whose servers all failed: what is true of them
    // together ("cannot connect… check the network" only when none was
    // reached), each server by its name with its reason.
    std::string CycleNotice() const;
    // Joins or starts the session of m_nCurServer.
    void Connect();
    // The timer's work.
    void OnTimer();

    // Adds a service (the type owns it from here on).
    CBaseService* AddService(std::unique_ptr<CBaseService> service);

    std::int32_t m_nID = 0;
    std::string m_strTypeName;
    std::int32_t m_nCurServer = 0; // 0 = none
    std::int32_t m_bSelected = 0;
    std::int32_t m_bStarted = 0;
    std::int32_t m_nAccessState = -1; // -1 from an access request until its first grant
    std::int32_t m_bDownChecked = 0;  // the download page's tick of the group (kept while hidden)
    std::map<std::int32_t, std::unique_ptr<CBaseService>> m_mapService;
    std::set<std::int32_t> m_setServer; // candidate servers
    CMyTimer m_timer;
    std::int32_t m_nAttempts = 0;
    std::set<std::int32_t> m_setTried;

private:
    SessionContext& m_context;
};
